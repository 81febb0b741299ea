#pragma once
// The managed block of a shell profile as text: its fixed lines, how a profile is split
// into lines, and the pure edits behind the profile operations (no file access here).

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quoma::shell_block {

inline constexpr std::string_view kBegin = "# BEGIN Quoma Environment Block";
inline constexpr std::string_view kWarning =
    "# WARNING: This block is automatically managed by Quoma. Do not edit manually!";
inline constexpr std::string_view kEnd = "# END Quoma Environment Block";

enum class LineKind { Begin, Warning, End, Ordinary };

// A fixed line is recognised with blanks trimmed from both ends, case included.
LineKind classify(std::string_view line);
std::string_view trim(std::string_view text);

// Splits at line feeds; a carriage return before a line feed stays in its line (the
// marker test trims it), so a CRLF profile is written back byte for byte. A final line
// feed gives no empty last line.
std::vector<std::string> split_lines(std::string_view text);
// Every line followed by a line feed, the last one included: a line that someone appends
// with `>>` then starts a line of its own instead of ending up glued to the end marker.
std::string join_lines(const std::vector<std::string>& lines);

// "\n" begin "\n" warning "\n" end "\n": what a launch appends.
std::string new_block();

// Whether an end marker that comes before any begin marker is a fault.
enum class StrayEnd { Refused, Dropped };

// Finds a block that could swallow lines it does not own: a marker with other text glued
// to it, a begin marker with no end marker after it (or another begin marker first), a
// second block, and, when `stray` is Refused, an end marker outside any block. The error names the
// line (counted from 1) and what is wrong; the caller adds the file and the outer
// message. A profile with such a block is left as it is: guessing where the block ends
// would delete the user's lines.
Status check_blocks(const std::vector<std::string>& lines, StrayEnd stray);

// The content a launch writes: the old block and stray end markers removed (when a
// marker's text occurs anywhere) and one empty block appended. Fails, as check_blocks,
// on a block that could swallow the user's lines.
Result<std::string> launch_content(std::string_view content);

// Puts `line` before the end marker of every block; a profile without a block first gets
// an empty one at its end, as a launch would give it, so an insertion never succeeds
// without writing the line. An end marker outside a block fails with "环境变量块损坏".
Result<std::vector<std::string>> insert_line(const std::vector<std::string>& lines,
                                             const std::string& line);
// Drops the ordinary lines inside blocks whose trimmed text begins with `prefix`.
std::vector<std::string> remove_lines(const std::vector<std::string>& lines, std::string_view prefix);
// Puts `line` in place of each ordinary line inside blocks whose trimmed text is `old_line`.
std::vector<std::string> replace_lines(const std::vector<std::string>& lines, std::string_view old_line,
                                       const std::string& line);
// Keeps everything outside blocks, the markers and the warning line; drops the rest.
std::vector<std::string> clear_blocks(const std::vector<std::string>& lines);
// The ordinary lines of the first block (nothing when an end marker comes first).
std::vector<std::string> first_block_lines(const std::vector<std::string>& lines);

}  // namespace quoma::shell_block
