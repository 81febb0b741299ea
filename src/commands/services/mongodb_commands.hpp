#pragma once
// MongoDB window commands.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_mongodb_commands(CommandTable& table);
// Databases, collections, users and the client launchers (mongodb_admin_commands.cpp).
void register_mongodb_admin_commands(CommandTable& table);

}  // namespace quoma
