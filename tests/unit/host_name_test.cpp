/*
 * Runs a table of names through is_host_name twice, once with underscores refused by default and
 * once with them allowed, covering label edges, the length limits, and bytes such as a space, a
 * NUL or non-ASCII text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/host_name.hpp"

namespace quoma {
namespace {

TEST(HostName, LabelsLengthsAndUnderscores) {
  struct Case {
    std::string name;
    bool refused_underscores;
    bool allowed_underscores;
  };
  // Three such labels with their dots take 192 bytes, so a last label of 61 makes 253 and passes,
  // while 62 makes 254 and fails.
  const std::string label63(63, 'a');
  const Case cases[] = {
      {"localhost", true, true},
      {"db-1.example.test", true, true},
      {"my_app.test", false, true},
      {"a.", false, false},
      {".a", false, false},
      {"a..b", false, false},
      {"-a.test", false, false},
      {"a-.test", false, false},
      {"", false, false},
      {std::string(63, 'a') + ".test", true, true},
      {std::string(64, 'a') + ".test", false, false},
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'd'), true, true},  // 253 bytes
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'd'), false, false},
      {"caf\xC3\xA9.test", false, false},
      {"a b", false, false},
      {std::string("a\0b", 3), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_host_name(c.name), c.refused_underscores) << c.name;
    EXPECT_EQ(is_host_name(c.name, Underscores::Allowed), c.allowed_underscores) << c.name;
  }
}

}  // namespace
}  // namespace quoma
