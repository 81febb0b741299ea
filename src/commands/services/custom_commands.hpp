#pragma once
// Window commands of the custom service page: update_custom_service_paths and
// update_custom_service_env_vars set the stored custom record's lists and bring the
// managed shell block up to date as one change (EnvServDataManager::update_custom_lines),
// under ENV_SERV_DATA_MANAGER's lock. The lines removed are the stored record's own
// (oldPaths and oldEnvVars are accepted and not trusted); a record that is not stored is
// refused and nothing changes.

#include "lib/dispatcher.hpp"
#include "manager/env_serv_data_manager.hpp"

namespace quoma {

void register_custom_commands(CommandTable& table);
// The same commands over the given manager instead of ENV_SERV_DATA_MANAGER (tests).
void register_custom_commands_on(CommandTable& table, EnvServDataManager::Handle manager);

}  // namespace quoma
