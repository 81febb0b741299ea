#pragma once
// MongoDB window commands.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_mongodb_commands(CommandTable& table);

}  // namespace quoma
