#pragma once
// Stub programs for PATH: each records its arguments, one call per line, arguments
// separated by a unit separator (0x1f), then exits with a chosen code.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/eventually.hpp"

namespace quoma::test {

// Writes `dir/name` recording into `dir/name.calls`.
void write_stub(const std::filesystem::path& dir, const std::string& name, int exit_code = 0);

// The recorded calls of a stub, each as its argument list.
std::vector<std::vector<std::string>> stub_calls(const std::filesystem::path& dir, const std::string& name);

// Waits until the stub has recorded `count` calls (detached starts return before the
// child has run), or the time runs out; returns what was recorded.
std::vector<std::vector<std::string>> wait_for_stub_calls(const std::filesystem::path& dir,
                                                          const std::string& name, std::size_t count,
                                                          std::chrono::milliseconds limit = kStateWait);

}  // namespace quoma::test
