/*
 * Decodes UTF-8 to check it, repair it, search it for certain code points and cut it at white
 * space. valid_sequence_length is the base: is_valid_utf8 and to_utf8_lossy step through the bytes
 * with it, and decode_at wraps it for the functions that work by code point. Trimming and
 * splitting copy no text: they return views into the caller's, which must outlive them.
 */
#include "core/unicode.hpp"

#include <cstdint>

namespace quoma::unicode {

namespace {

// Length of the valid sequence at the start of `s`, or 0 when it is invalid or cut off.
std::size_t valid_sequence_length(std::string_view s, char32_t* out) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // `s` must not be empty, since its first byte is read without a check.
  std::uint8_t c = b(0);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF, so both
  // fall through to the 0 below.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (!cont(i)) return 0;
    // Each continuation byte adds six bits: E4 BD A0 starts as 0x4, becomes 0x13D and ends as
    // 0x4F60.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Refuses what the lead byte alone does not rule out: overlong forms (E0 80 80 gives 0, below
  // 0x800), surrogates, and values past U+10FFFF such as F4 90 80 80. `*out` is written only on
  // success.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

// Bytes of the maximal invalid subpart at the start of `s` (at least one).
std::size_t invalid_prefix_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t c = b(0);
  std::size_t len = 0;
  // These bounds hold for the second byte only. E0 and F0 raise the lower one against overlong
  // forms, ED lowers the upper one against surrogates, and F4 does so against values past
  // U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c == 0xE0)
    len = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC)
    len = 3;
  else if (c == 0xED)
    len = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF)
    len = 3;
  else if (c == 0xF0)
    len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3)
    len = 4;
  else if (c == 0xF4)
    len = 4, hi = 0x8F;
  else
    return 1;
  std::size_t i = 1;
  for (; i < len && i < s.size(); ++i) {
    std::uint8_t x = b(i);
    // Stops at the first byte that cannot continue the sequence. For E2 82 41 that is index 2, so
    // two bytes become one U+FFFD and the "A" is read afresh.
    if (i == 1 ? (x < lo || x > hi) : (x & 0xC0) != 0x80) break;
  }
  return i;
}

// Decodes the character ending at `end` (exclusive) in valid UTF-8.
std::size_t last_char_start(std::string_view s, std::size_t end) {
  // `end` must be at least 1, or the subtraction wraps round.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

char32_t decode_at(std::string_view s, std::size_t pos, std::size_t* len) {
  char32_t cp = 0;
  *len = valid_sequence_length(s.substr(pos), &cp);
  if (*len == 0) {  // not expected on valid input; step over one byte
    *len = 1;
    return 0xFFFD;
  }
  return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = valid_sequence_length(text.substr(i), &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  char32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = valid_sequence_length(bytes.substr(i), &cp);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1, so the loop moves on whatever the bytes are.
      i += invalid_prefix_length(bytes.substr(i));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before U+200B, the zero width space, which does not count as white space
      // here.
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

template <typename Pred>
bool any_code_point(std::string_view text, Pred pred) {
  // decode_at sets `len` before the loop adds it to `pos`, and never to 0, so the walk ends on
  // invalid text too.
  for (std::size_t pos = 0, len = 0; pos < text.size(); pos += len) {
    if (pred(decode_at(text, pos, &len))) return true;
  }
  return false;
}

}  // namespace

bool breaks_line(std::string_view text) {
  // The C1 range has to be tested on code points: bytes 0x80 to 0x9F also occur inside ordinary
  // characters, as in E2 80 A6.
  return any_code_point(text, [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; });
}

bool has_bidi_control(std::string_view text) {
  return any_code_point(text, [](char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  });
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Going backwards, the start of the last character has to be found before it can be decoded.
    std::size_t start = last_char_start(text, end);
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, start, &len))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, pos, &len))) break;
    pos += len;
  }
  // If all of the text is white space, `pos` equals its size and substr gives an empty view.
  return trim_end(text.substr(pos));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open.
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    bool space = is_white_space(decode_at(text, pos, &len));
    // In "a  b" the first space closes the word begun at 0, the second changes nothing, and "b"
    // opens a new word at 3.
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += len;
  }
  // A word that runs to the end has no white space behind it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace quoma::unicode
