#pragma once
// MySQL and MariaDB window commands, registered for both engines from one list: the
// install family, run control, settings, initialisation and the client operations.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_mysql_commands(CommandTable& table);

}  // namespace quoma
