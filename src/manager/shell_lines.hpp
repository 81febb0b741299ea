#pragma once
// The managed lines of the profile block: exported variables, the search-path line and
// the environment echo line, with the prefixes that remove them.
//
// Every text is written so that the shell reads it literally: names must be shell
// names, values sit inside double quotes with `$`, backquote, `\` and `"` escaped, and
// carriage return, line feed and NUL are refused (they would end the line). Without
// this any text from the page would run as code in every new terminal.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quoma::shell_lines {

inline constexpr std::string_view kPathPrefix = "export PATH=";
inline constexpr std::string_view kEchoPrefix = "echo Quoma: Current environment is";

bool is_shell_name(std::string_view name);
// `text` with `$`, backquote, `\` and `"` preceded by a backslash.
std::string escape_double_quoted(std::string_view text);

// export NAME="value"
Result<std::string> export_line(std::string_view name, std::string_view value);
std::string export_prefix(std::string_view name);
// A folder the search-path line can carry: no ':' (the shell splits PATH there, so one
// folder would become two entries that are never removed again), no line break or NUL.
Status check_path_entry(std::string_view directory);
// export PATH="dir1:dir2:$PATH"; fails for a folder check_path_entry refuses.
Result<std::string> path_line(const std::vector<std::string>& directories);
// echo Quoma: Current environment is "name, id"
Result<std::string> echo_line(std::string_view name, std::string_view id);

// The directories of one search-path line (the text after "export PATH="), escaping
// undone, "$PATH" left out, each once, in the order they stand.
std::vector<std::string> path_entries(std::string_view line);

}  // namespace quoma::shell_lines
