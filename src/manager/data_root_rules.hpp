#pragma once
// Which folders may be the data root. The program makes services/ and envs/ in it, moves
// them out of it and removes what it made there, so the data root is never a folder that
// the system or the user fills with their own things. Paths are compared with their
// symbolic links resolved (a link to "/" is "/"); the text is stored as given, only made
// lexically normal.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

// A data root as the configuration stores it: "." and ".." taken out lexically, repeated
// slashes and a trailing one dropped ("/h/a/../b/" is "/h/b"). Links are left as written.
std::string normalised_data_root(std::string_view text);

// Refuses, naming the path and the reason: a relative path; the file-system root; the home
// folder itself; a system folder — /etc, /usr, /bin, /sbin, /lib*, /boot, /proc, /sys and
// /dev with everything inside them, /var, /tmp and /run themselves (their subfolders are
// ordinary places to keep data). Touches nothing but the metadata of the path's folders.
Status check_data_root(std::string_view root, const std::filesystem::path& home);

// check_data_root, and refuses a folder that holds the data root in force (`current`): a
// move would copy the old root into itself and mix the new root's two folders with it.
Status check_new_data_root(std::string_view root, std::string_view current, const std::filesystem::path& home);

// The absolute path with every link of its existing part resolved, the rest lexically
// normal, no trailing slash: what path_within (core/path_within.hpp) compares where links
// must count.
std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace quoma
