#pragma once
// Text from outside (a command's arguments, a file) as messages show it: on one line, so a
// reply or a log record stays one line, and cut to a few hundred bytes, so a huge
// argument never comes back whole in the answer.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quoma {

inline constexpr std::size_t kShownInputLimit = 240;

// Whether `text` holds a control byte (below 0x20, or 0x7F).
bool has_control_byte(std::string_view text);
// Control bytes as \xNN; every other byte as it is.
std::string one_line(std::string_view text);

// The first `limit` bytes of `text` (never ending inside a UTF-8 sequence), or all of it.
std::string_view input_head(std::string_view text, std::size_t limit = kShownInputLimit);
// What follows a head that input_head cut: "…（已截断，共 N 字节）"; empty when it cut nothing.
std::string cut_mark(std::string_view text, std::size_t limit = kShownInputLimit);

// one_line of the head, and the mark.
std::string shown_input(std::string_view text, std::size_t limit = kShownInputLimit);

// Longest message a reply or a log record carries.
inline constexpr std::size_t kMessageLimit = 4096;

// A message as replies and log records carry it: each of `inputs` it quotes whole (texts
// taken from a command's arguments) becomes its head and cut mark; then a message still
// longer than kMessageLimit (an input quoted with escapes, say) is cut with the same mark.
std::string cut_message(std::string text, std::span<const std::string_view> inputs);

}  // namespace quoma
