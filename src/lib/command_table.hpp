#pragma once
// The command families: each family module provides one registration function, and
// command_families() (command_families.cpp) lists those that are built.

#include <vector>

#include "lib/dispatcher.hpp"

namespace quoma {

using RegisterFamily = void (*)(CommandTable&);
std::vector<RegisterFamily> command_families();

}  // namespace quoma
