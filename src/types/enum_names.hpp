#pragma once
// The JSON strings of the enumerations, indexed by enumerator, for the readers' variant
// checks and their "expected …" texts. Internal to src/types.

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace quoma::enum_names {

inline constexpr std::array<std::string_view, 10> kServiceType = {
    "mongodb", "mariadb", "mysql",  "postgresql", "nginx",
    "nodejs",  "python",  "custom", "host",       "ssl"};
inline constexpr std::array<std::string_view, 2> kStatus = {"active", "inactive"};
inline constexpr std::array<std::string_view, 4> kServiceStatus = {"unknown", "error", "running",
                                                                   "stopped"};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": what an unknown variant text expects.
std::string expected_variants(std::span<const std::string_view> names);

}  // namespace quoma::enum_names
