// Numbers and strings of JsonReader.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "types/json_reader.hpp"

namespace quoma {

namespace {

using json_text::kEofValue;
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";

using json_text::is_digit;

// Splits the code point into six-bit groups behind a lead byte that tells the length: U+20AC
// becomes E2 82 AC. Surrogates are not checked here; escape() has to rule them out or combine them
// first.
void append_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decimal text to double whatever the process locale (the window shell sets one).
// `overflow` is set when the magnitude is too large; a too small one gives zero.
double c_strtod(const std::string& text, bool& overflow) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod leaves errno alone on success, so an old ERANGE would otherwise be read as this call's
  // result.
  errno = 0;
  double value =
      c_locale ? strtod_l(text.c_str(), nullptr, c_locale) : std::strtod(text.c_str(), nullptr);
  // ERANGE is also reported for results that are too small, so infinity is what tells overflow
  // apart.
  overflow = errno == ERANGE && std::isinf(value);
  return value;
}

// Which bytes may follow a UTF-8 lead byte: the count and the range of the first one
// (overlong forms, surrogates and code points past U+10FFFF are refused).
struct Utf8Lead {
  // Stays at -1 for a byte that cannot start a sequence; the bounds default to the full range of a
  // continuation byte.
  int continuation = -1;
  unsigned char low = 0x80, high = 0xBF;
};

Utf8Lead utf8_lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  // Has to be tested before the wider E1 to EF range, which contains ED and would let ED A0 80,
  // the surrogate U+D800, through.
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

}  // namespace

// Checks the grammar while eating, then converts the slice from `start`. It stops at the first
// byte that cannot continue the number, so "12x" yields 12 and leaves the x for whoever reads
// next.
Result<Json> JsonReader::number() {
  std::size_t start = index_;
  bool negative = peek() == '-';
  if (negative) eat();
  auto first = peek();
  if (!first) return error(kEofValue);
  eat();
  if (!is_digit(first)) return error(kInvalidNumber);
  // A leading zero must stand alone: "01" fails at column 2, while "0", "0.5" and "0e1" go on.
  if (*first == '0' && is_digit(peek())) return peek_error(kInvalidNumber);
  bool integer = true;
  while (is_digit(peek())) eat();
  if (peek() == '.') {
    integer = false;
    eat();
    if (!is_digit(peek())) return peek() ? peek_error(kInvalidNumber) : peek_error(kEofValue);
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    integer = false;
    eat();
    if (peek() == '+' || peek() == '-') eat();
    auto digit = peek();
    if (!digit) return error(kEofValue);
    eat();
    if (!is_digit(digit)) return error(kInvalidNumber);
    while (is_digit(peek())) eat();
  }
  std::string lexeme(text_.substr(start, index_ - start));
  if (integer) {
    std::string_view digits = std::string_view(lexeme).substr(negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (char d : digits) {
      auto digit = static_cast<std::uint64_t>(d - '0');
      // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 gathered, a
      // last digit 5 still fits and gives the 64-bit maximum, while a 6 does not and the number
      // becomes a double.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fits = false;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    if (fits && !negative) return Json(magnitude);
    // Like the page's own JSON, -0 and integers below i64 are floats.
    constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
    // The subtraction is done unsigned, where wrapping is defined: 5 becomes 2^64 - 5, which
    // converts to -5, and 2^63 becomes the lowest int64 without a signed overflow.
    if (fits && magnitude != 0 && magnitude <= kMinMagnitude)
      return Json(static_cast<std::int64_t>(0 - magnitude));
  }
  bool overflow = false;
  double value = c_strtod(lexeme, overflow);
  if (overflow) return error("number out of range");
  return Json(value);
}

Result<std::string> JsonReader::string_body() {
  std::string out;
  while (true) {
    auto c = peek();
    if (!c) return error(kEofString);
    eat();
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and be mistaken
    // for control characters below.
    auto byte = static_cast<unsigned char>(*c);
    if (*c == '"') return out;
    if (*c == '\\') {
      if (auto s = escape(out); !s) return std::move(s).error();
    } else if (byte < 0x20) {
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (byte < 0x80) {
      out += *c;
    } else if (auto s = utf8_sequence(byte, out); !s) {
      return std::move(s).error();
    }
  }
}

// Expects the lead byte to be eaten already and copies it with its continuation bytes. On failure
// `out` may hold part of a sequence, which does no harm because string_body() drops the whole
// string.
Status JsonReader::utf8_sequence(unsigned char lead, std::string& out) {
  Utf8Lead rule = utf8_lead(lead);
  if (rule.continuation < 0) return error("invalid unicode code point");
  out += static_cast<char>(lead);
  for (int i = 0; i < rule.continuation; ++i) {
    auto c = peek();
    if (!c) return error(kEofString);
    auto b = static_cast<unsigned char>(*c);
    // Only the first continuation byte has a narrowed range. E0 9F is refused this way, as it
    // would spell a code point that fits in two bytes.
    unsigned char low = i == 0 ? rule.low : 0x80;
    unsigned char high = i == 0 ? rule.high : 0xBF;
    if (b < low || b > high) return error("invalid unicode code point");
    eat();
    out += *c;
  }
  return {};
}

// Reads exactly four digits, in either case, most significant first: "00e9" builds up 0, 0, 14,
// then 14 * 16 + 9 = 233. A wrong digit is eaten before the failure, so the message names it.
Result<std::uint32_t> JsonReader::hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = peek();
    if (!c) return error(kEofString);
    eat();
    int digit;
    if (*c >= '0' && *c <= '9')
      digit = *c - '0';
    else if (*c >= 'a' && *c <= 'f')
      digit = *c - 'a' + 10;
    else if (*c >= 'A' && *c <= 'F')
      digit = *c - 'A' + 10;
    else
      return error("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Called with the backslash eaten. The short escapes return at once; only 'u' leaves the switch
// and goes on to the hex digits.
Status JsonReader::escape(std::string& out) {
  auto c = peek();
  if (!c) return error(kEofString);
  eat();
  switch (*c) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return error("invalid escape");
  }
  auto first = hex4();
  if (!first) return std::move(first).error();
  std::uint32_t cp = *first;
  // A low surrogate is only valid as the second half of a pair, so it may not come first.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate must be followed directly by another escape, so the two bytes backslash and
    // u are matched here. A byte that differs is left unread.
    for (char expected : std::string_view("\\u")) {
      auto next = peek();
      if (!next) return error(kEofString);
      if (*next != expected) return error("unexpected end of hex escape");
      eat();
    }
    auto second = hex4();
    if (!second) return std::move(second).error();
    if (*second < 0xDC00 || *second > 0xDFFF) return error("lone leading surrogate in hex escape");
    // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + 0xF400 + 0x200
    // = U+1F600. The largest pair gives U+10FFFF, so four bytes are enough in append_utf8().
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_utf8(cp, out);
  return {};
}

}  // namespace quoma
