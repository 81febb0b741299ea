#pragma once
// A JSON text reader that a typed reader walks piece by piece, so that every failure says
// where in the text it happened: "expected `:` at line 3 column 9".
//
// Positions: lines count from 1; the column is the byte count from the start of the line
// up to the byte in question (so 1 for the first byte, 0 right after a line break). error()
// names the last consumed byte, peek_error() the next one.
//
// Strings must be valid UTF-8; \u escapes, surrogate pairs included, become UTF-8. Nesting
// deeper than 127 levels fails with "recursion limit exceeded".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "types/serde.hpp"

namespace quoma {

struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips whitespace and returns the next byte, unconsumed; none at the end of the text.
  std::optional<char> peek_past_whitespace();
  std::optional<char> peek() const;
  void eat() { ++index_; }

  TextPosition position() const;
  TextPosition peek_position() const;
  // "{message} at line {line} column {column}"
  Error error(std::string_view message) const;
  Error peek_error(std::string_view message) const;

  // Any JSON value. Objects keep the last of duplicate keys.
  Result<Json> value();
  // The rest of a string whose opening quote was just eaten.
  Result<std::string> string_body();
  // The rest of a literal whose first byte was just eaten ("ull" of null).
  Status ident(std::string_view rest);
  // A number starting at the next byte ('-' or a digit): an unsigned integer, a negative
  // integer or a float (fraction, exponent, or too long for 64 bits; "-0" is a float).
  Result<Json> number();

  // The failure for a value of the wrong kind at the next byte: consumes a scalar to name
  // it ("invalid type: integer `5`, expected a string"), or "expected value" when no value
  // starts there. `expected` is the wanted kind: "a string", "struct Environment", …
  Error invalid_type(std::string_view expected);

  // Walking objects and lists. Call enter() before eating '{' or '[' and leave() after the
  // matching end_object()/end_list().
  Status enter();
  void leave() { ++remaining_depth_; }
  // The next key of an object whose '{' is eaten; none at its closing brace (left unread).
  Result<std::optional<std::string>> next_key(bool& first);
  Status object_colon();
  // Whether another element follows in a list whose '[' is eaten; false at ']' (unread).
  Result<bool> next_element(bool& first);
  Status end_object();
  Status end_list();
  // Only whitespace may follow the value: "trailing characters" otherwise.
  Status end();

 private:
  TextPosition position_of(std::size_t index) const;
  Result<Json> object_value();
  Result<Json> list_value();
  // The separator before the next item of an object or list: false at `close` (unread),
  // true with the reader at the item's first byte.
  Result<bool> next_item(bool& first, char close, std::string_view eof);
  Status escape(std::string& out);
  Result<std::uint32_t> hex4();
  Status utf8_sequence(unsigned char lead, std::string& out);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

// What the reader's own sources and the record files share.
namespace json_text {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline bool is_digit(std::optional<char> c) { return c && *c >= '0' && *c <= '9'; }
}  // namespace json_text

}  // namespace quoma
