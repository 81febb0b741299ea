/*
 * Makes outside text fit to show: control bytes are escaped, and long text is cut at a character
 * boundary and followed by a mark with its full size. shown_input applies both to one text, while
 * cut_message works inside a finished message and cuts without escaping. A head and its mark must
 * be given the same limit, or the mark would not match the cut.
 */
#include "core/shown_text.hpp"

#include <fmt/format.h>

namespace quoma {

namespace {

bool is_control_byte(char c) {
  // Where plain char is signed, bytes from 0x80 up are negative and would count as below 0x20
  // without the cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

bool has_control_byte(std::string_view text) {
  for (char c : text) {
    if (is_control_byte(c)) return true;
  }
  return false;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_control_byte(c)) {
      out += fmt::format("\\x{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view input_head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. With limit 240 and a three-byte character at bytes 239
  // to 241, text[240] is a continuation byte, so cut steps back to 239 and the whole character
  // goes.
  std::size_t cut = limit;
  // Back to the first byte of a sequence: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string cut_mark(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return {};
  return fmt::format("…（已截断，共 {} 字节）", text.size());
}

std::string shown_input(std::string_view text, std::size_t limit) {
  return one_line(input_head(text, limit)) + cut_mark(text, limit);
}

std::string cut_message(std::string text, std::span<const std::string_view> inputs) {
  for (std::string_view input : inputs) {
    // An empty input matches everywhere and is replaced by nothing, so the search below would
    // never move on.
    if (input.empty()) continue;
    const std::string shown = std::string(input_head(input)) + cut_mark(input);
    // The search resumes behind the inserted text: an input within the limit is replaced by itself
    // and would otherwise be found again at the same place.
    for (auto at = text.find(input); at != std::string::npos; at = text.find(input, at + shown.size()))
      text.replace(at, input.size(), shown);
  }
  // The mark comes on top of the limit, so the result can be a little longer than kMessageLimit.
  if (text.size() > kMessageLimit) text = std::string(input_head(text, kMessageLimit)) + cut_mark(text, kMessageLimit);
  return text;
}

}  // namespace quoma
