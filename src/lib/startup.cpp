#include "lib/startup.hpp"

#include "manager/app_config_manager.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/environment_manager.hpp"
#include "manager/service_manager.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {

void initialize_managers(bool rewrite_profiles) {
  set_profile_rewrite_at_creation(rewrite_profiles);
  (void)initialize_config_manager();
  if (rewrite_profiles) (void)initialize_shell_manager();
  (void)initialize_environment_manager();
  (void)initialize_env_serv_data_manager();
  (void)initialize_service_manager();
}

}  // namespace quoma
