/*
 * Walks JSON text one byte at a time through a single index, with value() as the recursive entry
 * that picks a branch by the first byte. Lists and objects call back into value() for their items
 * and share next_item() for separators, while enter() and leave() bound the nesting. A typed
 * reader can call the same steps singly: enter, eat the bracket, ask for keys or elements, leave,
 * then look for the closing bracket. Nothing is rewound, so whether a step eats a byte before it
 * fails decides which place its message names.
 */
#include "types/json_reader.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quoma {

namespace {

using json_text::is_digit;

bool is_json_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

using json_text::kEofValue;
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";

}  // namespace

std::optional<char> JsonReader::peek() const {
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

std::optional<char> JsonReader::peek_past_whitespace() {
  while (index_ < text_.size() && is_json_space(text_[index_])) ++index_;
  return peek();
}

TextPosition JsonReader::position_of(std::size_t index) const {
  std::string_view before = text_.substr(0, index);
  std::size_t last_break = before.rfind('\n');
  std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < line_start; ++i)
    if (text_[i] == '\n') ++lines;
  return {lines, index - line_start};
}

TextPosition JsonReader::position() const {
  return position_of(index_);
}

TextPosition JsonReader::peek_position() const {
  // Clamped so that at the end of the text there is no next byte to count; peek_error() and
  // error() then name the same place.
  return position_of(std::min(index_ + 1, text_.size()));
}

Error JsonReader::error(std::string_view message) const {
  auto p = position();
  return Error(fmt::format("{} at line {} column {}", message, p.line, p.column));
}

Error JsonReader::peek_error(std::string_view message) const {
  auto p = peek_position();
  return Error(fmt::format("{} at line {} column {}", message, p.line, p.column));
}

Status JsonReader::ident(std::string_view rest) {
  for (char expected : rest) {
    auto c = peek();
    if (!c) return error(kEofValue);
    // Eaten before the comparison so that error() names the wrong byte itself: "nulx" fails at
    // column 4.
    eat();
    if (*c != expected) return error("expected ident");
  }
  return {};
}

Status JsonReader::enter() {
  // The count starts at 128 and must stay above zero, so 127 nested calls succeed and the next one
  // fails. A failed call puts its own level back, so it must not be paired with leave().
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return peek_error("recursion limit exceeded");
  }
  return {};
}

Result<Json> JsonReader::value() {
  auto c = peek_past_whitespace();
  if (!c) return peek_error(kEofValue);
  switch (*c) {
    case 'n':
      eat();
      if (auto s = ident("ull"); !s) return std::move(s).error();
      return Json(nullptr);
    case 't':
      eat();
      if (auto s = ident("rue"); !s) return std::move(s).error();
      return Json(true);
    case 'f':
      eat();
      if (auto s = ident("alse"); !s) return std::move(s).error();
      return Json(false);
    case '"': {
      eat();
      auto text = string_body();
      if (!text) return std::move(text).error();
      return Json(std::move(*text));
    }
    case '[':
      return list_value();
    case '{':
      return object_value();
    default:
      if (*c == '-' || is_digit(c)) return number();
      return peek_error("expected value");
  }
}

Result<Json> JsonReader::list_value() {
  if (auto s = enter(); !s) return std::move(s).error();
  eat();
  // Made an array up front because a default Json is null, and an empty list must still come back
  // as a list.
  Json list = Json::array();
  bool first = true;
  while (true) {
    auto more = next_element(first);
    if (!more) return std::move(more).error();
    if (!*more) break;
    auto item = value();
    if (!item) return std::move(item).error();
    list.push_back(std::move(*item));
  }
  leave();
  if (auto s = end_list(); !s) return std::move(s).error();
  return list;
}

Result<Json> JsonReader::object_value() {
  if (auto s = enter(); !s) return std::move(s).error();
  eat();
  Json object = Json::object();
  bool first = true;
  while (true) {
    auto key = next_key(first);
    if (!key) return std::move(key).error();
    if (!*key) break;
    if (auto s = object_colon(); !s) return std::move(s).error();
    auto item = value();
    if (!item) return std::move(item).error();
    object[**key] = std::move(*item);
  }
  leave();
  if (auto s = end_object(); !s) return std::move(s).error();
  return object;
}

Result<std::optional<std::string>> JsonReader::next_key(bool& first) {
  auto more = next_item(first, '}', kEofObject);
  if (!more) return std::move(more).error();
  if (!*more) return std::optional<std::string>();
  if (peek_past_whitespace() != '"') return peek_error("key must be a string");
  eat();
  auto key = string_body();
  if (!key) return std::move(key).error();
  return std::optional<std::string>(std::move(*key));
}

Status JsonReader::object_colon() {
  auto c = peek_past_whitespace();
  if (!c) return peek_error(kEofObject);
  if (*c != ':') return peek_error("expected `:`");
  eat();
  return {};
}

Result<bool> JsonReader::next_element(bool& first) { return next_item(first, ']', kEofList); }

// `first` tells an opening position from a later one, and the caller keeps it across calls. After
// "[1" a comma is required and eaten, and a bracket right behind it is a trailing comma. In "[,1]"
// the comma is taken for the start of an item, so value() or next_key() refuses it.
Result<bool> JsonReader::next_item(bool& first, char close, std::string_view eof) {
  auto c = peek_past_whitespace();
  if (!c) return peek_error(eof);
  if (*c == close) return false;
  if (*c == ',' && !first) {
    eat();
    c = peek_past_whitespace();
  } else if (first) {
    first = false;
  } else {
    return peek_error(std::string("expected `,` or `") + close + "`");
  }
  if (!c) return peek_error(kEofValue);
  if (*c == close) return peek_error("trailing comma");
  return true;
}

Status JsonReader::end_object() {
  auto c = peek_past_whitespace();
  if (!c) return peek_error(kEofObject);
  if (*c == '}') {
    eat();
    return {};
  }
  if (*c == ',') return peek_error("trailing comma");
  return peek_error("trailing characters");
}

Status JsonReader::end_list() {
  auto c = peek_past_whitespace();
  if (!c) return peek_error(kEofList);
  if (*c == ']') {
    eat();
    return {};
  }
  // list_value() gets here only at the bracket; a comma is met when a caller stops asking for
  // elements early. It is eaten to tell "[1,]" from a list with further items.
  if (*c == ',') {
    eat();
    if (peek_past_whitespace() == ']') return peek_error("trailing comma");
  }
  return peek_error("trailing characters");
}

Status JsonReader::end() {
  if (peek_past_whitespace()) return peek_error("trailing characters");
  return {};
}

Error JsonReader::invalid_type(std::string_view expected) {
  // Whitespace is not skipped here, so the caller must already stand on the value's first byte.
  auto c = peek();
  Json found;
  if (c == 'n' || c == 't' || c == 'f' || c == '"' || c == '-' || is_digit(c)) {
    auto scalar = value();
    if (!scalar) return std::move(scalar).error();
    found = std::move(*scalar);
  } else if (c == '[') {
    // An empty container is enough to name the kind. The bracket stays unread, so error() below
    // names the byte before it, whereas a scalar is named by its last byte.
    found = Json::array();
  } else if (c == '{') {
    found = Json::object();
  } else {
    return peek_error("expected value");
  }
  return error(serde::invalid_type(found, expected).message());
}

}  // namespace quoma
