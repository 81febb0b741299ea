#pragma once
// Programs run with raised rights (sudo and what it runs) are taken from the system's own
// folders, never from PATH: the application itself puts runtime bin folders first on the
// search path of the terminals it prepares, and a user-writable folder there could
// otherwise stand in for sudo and receive the administrator password.

#include <optional>
#include <string>
#include <string_view>

namespace quoma {

// The absolute path of `name` in /usr/bin, /bin, /usr/sbin or /sbin (in that order): the
// first regular, executable file; none when no folder holds one.
std::optional<std::string> system_program_path(std::string_view name);

}  // namespace quoma
