/*
 * Words the list of accepted names for an error text. The phrasing depends on the count, and the
 * empty list is answered first, before any element is read.
 */
#include "types/enum_names.hpp"

namespace quoma::enum_names {

std::string expected_variants(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.empty()) return "no variants";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace quoma::enum_names
