/*
 * Gathers the registration functions of the command families into one list of plain function
 * pointers. command_table() walks it once, on first use, and lets each function add its commands
 * to the same table. Since CommandTable::add replaces an entry of the same name, the later family
 * in the list wins if two register one name.
 */
#include "lib/command_table.hpp"

#include "commands/config_commands.hpp"
#include "commands/env_serv_data_commands.hpp"
#include "commands/environment_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/keychain_commands.hpp"
#include "commands/service_commands.hpp"
#include "commands/services/custom_commands.hpp"
#include "commands/services/host_commands.hpp"
#include "commands/services/mongodb_commands.hpp"
#include "commands/services/mysql_commands.hpp"
#include "commands/services/nginx_commands.hpp"
#include "commands/services/nodejs_commands.hpp"
#include "commands/services/postgresql_commands.hpp"
#include "commands/services/python_commands.hpp"
#include "commands/system_info_commands.hpp"
#include "commands/services/ssl_commands.hpp"

namespace quoma {

// One line per built family; keep the order of the families' declaration.
std::vector<RegisterFamily> command_families() {
  // Each item must be a function taking CommandTable& and returning nothing. A family left out
  // here is never registered, so dispatching its commands finds no entry.
  return {
      register_config_commands,
      register_environment_commands,
      register_env_serv_data_commands,
      register_service_commands,
      register_file_commands,
      register_system_info_commands,
      register_nodejs_commands,
      register_postgresql_commands,
      register_python_commands,
      register_mongodb_commands,
      register_keychain_commands,
      register_hosts_commands,
      register_nginx_commands,
      register_ssl_commands,
      register_custom_commands,
      register_mysql_commands,
  };
}

}  // namespace quoma
