#pragma once
// Limits on how deeply JSON from outside may nest. Everything past the parser that walks a
// JSON value (copying, writing, the record readers) recurses once per level, so a value
// nested a hundred thousand levels deep would overflow the stack and end the process.
// Both checks below are loops with a bounded amount of state, safe on any input.

#include <cstddef>
#include <string_view>

#include "types/serde.hpp"

namespace quoma {

// A command's argument object counts as level 1. Its records then nest one level less
// deeply in their files, within what the record file reader accepts.
inline constexpr std::size_t kMaxArgumentDepth = 128;

// Whether the JSON text nests objects and lists more than `limit` levels deep (brackets
// inside strings do not count). Looks at the text only: it need not be valid JSON.
bool json_text_deeper_than(std::string_view text, std::size_t limit);

// Whether the value nests more than `limit` levels deep; a scalar is level 0 and an empty
// object or list level 1.
bool json_deeper_than(const Json& value, std::size_t limit);

}  // namespace quoma
