#pragma once
// Window commands of the custom service page: update_custom_service_paths and
// update_custom_service_env_vars bring the managed shell block up to date after the user
// edited an active custom service's lists (old entries removed, new ones added). They
// take only the shell manager's lock, store nothing and answer success whatever happened
// to the profiles; only a shell manager that cannot be created rejects the call.

#include "lib/dispatcher.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {

void register_custom_commands(CommandTable& table);
// The same commands over the given shell manager instead of SHELL_MANAGER (tests).
void register_custom_commands_on(CommandTable& table, ShellManager::Handle shell);

}  // namespace quoma
