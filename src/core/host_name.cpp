/*
 * Checks a name label by label, split at the dots, in one pass.
 */
#include "core/host_name.hpp"

namespace quoma {

bool is_host_name(std::string_view name, Underscores underscores) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The empty test also refuses leading, doubled and trailing dots: "a.b." leaves start at 4,
    // the text's size, where substr gives an empty view instead of throwing.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      (c == '_' && underscores == Underscores::Allowed);
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace quoma
