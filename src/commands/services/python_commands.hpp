#pragma once
// Python window commands: the install family and pip's index address and trusted host.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_python_commands(CommandTable& table);

}  // namespace quoma
