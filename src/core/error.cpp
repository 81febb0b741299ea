/*
 * Joins an error's messages into one line and words system failures with the text of their errno.
 */
#include "core/error.hpp"

#include <cstring>

namespace quoma {

std::string Error::full() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

Error system_error(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err));
}

}  // namespace quoma
