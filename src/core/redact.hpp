#pragma once
// Keeping secret values out of log records: a variable whose name marks it as secret is
// logged by its name alone.

#include <string>
#include <string_view>

namespace quoma {

// True when the name holds PASSWORD, TOKEN, SECRET or KEY, in any letter case.
bool is_secret_name(std::string_view name);

// "NAME=value", or "NAME=<已隐藏>" for a secret name.
std::string loggable_assignment(std::string_view name, std::string_view value);

}  // namespace quoma
