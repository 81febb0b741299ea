#pragma once
#include <cstdint>
#include <string>

namespace quoma {

// Current UTC time as RFC 3339 text with nanoseconds, e.g. "2026-12-17T04:00:00.123456789Z".
std::string now_rfc3339();
// Whole seconds since 1970.
std::int64_t unix_seconds();
// Milliseconds since 1970.
std::int64_t unix_millis();

}  // namespace quoma
