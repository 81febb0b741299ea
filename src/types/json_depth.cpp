/*
 * Measures nesting without recursion, on raw text with a counter and on parsed values with an
 * explicit stack, so deep input cannot exhaust the call stack.
 */
#include "types/json_depth.hpp"

#include <utility>
#include <vector>

namespace quoma {

bool json_text_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, the third bracket of "[[[" returns true at once.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool json_deeper_than(const Json& value, std::size_t limit) {
  if (!value.is_structured()) return false;
  // Containers still to look at, with their level.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, level] = pending.back();
    pending.pop_back();
    if (level > limit) return true;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
    }
  }
  return false;
}

}  // namespace quoma
