#pragma once
// UTF-8 checks for text that comes from the file system.

#include <string>
#include <string_view>

namespace quoma {

bool is_valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace quoma
