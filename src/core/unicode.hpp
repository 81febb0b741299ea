#pragma once
// UTF-8 text helpers: validity, lossy decoding and Unicode white space, for text that
// comes from files and child processes.

#include <string>
#include <string_view>
#include <vector>

namespace quoma::unicode {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string to_utf8_lossy(std::string_view bytes);

// Unicode White_Space (tab, line ends, space, NEL, no-break spaces, the U+2000 block…).
bool is_white_space(char32_t c);

// Whether `text` holds a code point that breaks its line in a list or a log record: a C0
// or C1 control, DEL, or the line and paragraph separators U+2028 and U+2029.
bool breaks_line(std::string_view text);
// Whether `text` holds a bidirectional control (ALM, LRM, RLM, the embeddings, overrides
// and isolates), which shows a text as other than it is.
bool has_bidi_control(std::string_view text);

// The following expect valid UTF-8.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
// Words separated by runs of white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace quoma::unicode
