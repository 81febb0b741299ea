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

// A path as logs and error texts show it: in double quotes, '"' and '\' escaped, NUL as
// \0 and other control bytes as \xNN (the text stays one line).
std::string quoted_path(std::string_view path);
// A path of the file system shown so, its bytes read as UTF-8 (others replaced).
std::string quoted_file(const std::filesystem::path& path);
// Text taken from a command's input (an id, a name), quoted the same way and cut as
// shown_input cuts it (core/shown_text.hpp).
std::string quoted_input(std::string_view text);

// Whether something exists at `path` (links followed); a path that cannot be examined
// counts as missing. Never throws.
bool path_exists(const std::filesystem::path& path);
// Whether anything is at `path` itself, a dangling link included (links not followed).
bool entry_exists(const std::filesystem::path& path);

}  // namespace quoma
