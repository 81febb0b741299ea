#pragma once
// Checks for text that becomes a single folder name under the data root.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

// Refuses empty text, "." and "..", and anything holding '/' or NUL: such a name would
// lead out of its parent folder (or name the parent itself); and a name longer than
// NAME_MAX bytes, which no folder can have.
Status check_folder_name(std::string_view name, std::string_view what);
bool is_safe_folder_name(std::string_view name);

// A path as logs and error texts show it: in double quotes, '"' and '\' escaped.
std::string quoted_path(std::string_view path);

// Whether something exists at `path` (links followed); a path that cannot be examined
// counts as missing. Never throws.
bool path_exists(const std::filesystem::path& path);

}  // namespace quoma
