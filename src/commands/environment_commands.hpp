#pragma once
// Window commands of the environments: get_all_environments, create_environment,
// save_environment, delete_environment, is_environment_exists, activate_environment and
// deactivate_environment, each one EnvironmentManager operation under its lock. A failing
// operation rejects the call with the error's outermost message.

#include "lib/dispatcher.hpp"
#include "manager/environment_manager.hpp"

namespace quoma {

void register_environment_commands(CommandTable& table);
// The same commands over the given manager instead of ENVIRONMENT_MANAGER (tests).
void register_environment_commands_on(CommandTable& table, EnvironmentManager::Handle manager);

}  // namespace quoma
