#pragma once
// Window commands of the hosts panel: get_hosts, add_host, update_host, delete_host,
// toggle_host and clear_hosts, each one HostManager operation under HOST_MANAGER's lock.

#include "lib/dispatcher.hpp"
#include "manager/host_manager.hpp"

namespace quoma {

void register_hosts_commands(CommandTable& table);
// The same commands over the given manager instead of HOST_MANAGER (tests).
void register_hosts_commands_on(CommandTable& table, SharedHostManager& hosts);

}  // namespace quoma
