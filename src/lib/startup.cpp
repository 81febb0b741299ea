#include "lib/startup.hpp"

#include "manager/app_config_manager.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/environment_manager.hpp"
#include "manager/service_manager.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {

void initialize_managers() {
  // Each manager's initialiser joins here as its module is built.
  (void)initialize_config_manager();
  (void)initialize_shell_manager();
  (void)initialize_environment_manager();
  (void)initialize_env_serv_data_manager();
  (void)initialize_service_manager();
}

}  // namespace quoma
