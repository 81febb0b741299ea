#pragma once
// A loopback TCP port that was free a moment ago, for a server a test starts itself.

#include <cstdint>

namespace quoma::test {

// Bound and released at once: another process may take it before the test does, so a
// test that needs a port for certain binds it itself.
std::uint16_t free_loopback_port();

}  // namespace quoma::test
