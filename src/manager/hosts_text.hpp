#pragma once
// The text rules of the managed block in the hosts file. Pure functions over bytes: the
// block holds the UTF-8 text Quoma writes, and every line outside it is written back as
// it was, line end ("\r\n" or "\n") and bytes that are not UTF-8 included. For reading,
// lines are split at "\n" with a "\r" just before it dropped; lines written into the
// block end with "\n" alone.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quoma::hosts_text {

inline constexpr std::string_view kBeginMarker = "# BEGIN Quoma Managed Hosts Block";
inline constexpr std::string_view kEndMarker = "# END Quoma Managed Hosts Block";
inline constexpr std::string_view kWarningLine =
    "# WARNING: This block is automatically managed by Quoma. Do not edit manually!";

std::vector<std::string_view> split_lines(std::string_view text);
// The same, a "\r" before the "\n" kept in its line.
std::vector<std::string_view> split_raw_lines(std::string_view text);

// Whether any line holds the BEGIN text.
bool has_block(std::string_view text);

// Refuses a file whose markers are not one BEGIN line followed by one END line: a BEGIN
// without an END after it, or a second BEGIN line. Rewriting such a file would drop
// every line after the BEGIN, or copy the new body into each block.
Status check_block_layout(std::string_view text);

// The lines between BEGIN and END, the WARNING line left out, each with "\n".
std::string extract_quoma_block(std::string_view text);

// The file with the block's lines replaced by the WARNING line and `body` (as passed);
// every other line kept in order. Fails when no line holds the BEGIN text.
Result<std::string> replace_quoma_block(std::string_view text, std::string_view body);

// The file with trailing blank lines removed and an empty block appended (its body one
// empty line, no line end after the END text).
std::string append_empty_block(std::string_view text);

}  // namespace quoma::hosts_text
