#pragma once
// Window commands of the service data records: get_environment_all_service_datas,
// create_service_data, save_service_data, get_removal_data_folders, delete_service_data,
// active_service_data and deactive_service_data, each under ENV_SERV_DATA_MANAGER's lock for its whole run. A
// failing operation answers {success: false, message}; a manager that cannot be used
// (or a broken configuration lock) rejects the call.

#include "lib/dispatcher.hpp"
#include "manager/env_serv_data_manager.hpp"

namespace quoma {

void register_env_serv_data_commands(CommandTable& table);
// The same commands over the given manager instead of ENV_SERV_DATA_MANAGER (tests).
void register_env_serv_data_commands_on(CommandTable& table, EnvServDataManager::Handle manager);

}  // namespace quoma
