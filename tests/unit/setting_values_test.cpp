// The port values every server's settings share: as a number and as written text.
#include "manager/services/setting_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quoma {
namespace {

TEST(SettingValues, PortsAreWholeNumbersFromOneTo65535) {
  const std::pair<std::int64_t, bool> cases[] = {{1, true},      {5432, true},   {65535, true},
                                                 {0, false},     {-1, false},    {65536, false},
                                                 {-5, false},    {std::numeric_limits<std::int64_t>::max(), false},
                                                 {std::numeric_limits<std::int64_t>::min(), false}};
  for (const auto& [port, taken] : cases) {
    Status st = check_port_number(port);
    EXPECT_EQ(st.ok(), taken) << port;
    if (!taken) {
      EXPECT_EQ(st.error().message(), "端口无效: " + std::to_string(port) + "，应为 1-65535 的数字");
    }
  }
}


// Only plain decimal digits name a port: what mysqld, mongod and the page would read
// otherwise (a sign, blanks, an exponent, other scripts' digits) is refused by name.
TEST(SettingValues, APortTextIsDecimalDigitsAlone) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"1", 1},           {"3306", 3306},        {"65535", 65535},      {"0080", 80},
      {"", std::nullopt}, {"0", std::nullopt},   {"00000", std::nullopt}, {"65536", std::nullopt},
      {"99999", std::nullopt}, {"123456", std::nullopt}, {"000080", std::nullopt}, {"+80", std::nullopt},
      {"-1", std::nullopt}, {" 80", std::nullopt}, {"80 ", std::nullopt}, {"1e3", std::nullopt},
      {"0x50", std::nullopt}, {"\xef\xbc\x98\xef\xbc\x90", std::nullopt},  // fullwidth "80"
  };
  for (const auto& [text, port] : cases) {
    EXPECT_EQ(port_from_text(text), port) << text;
    const Status st = check_port(text);
    EXPECT_EQ(st.ok(), port.has_value()) << text;
    if (!port) {
      EXPECT_EQ(st.error().message(), "端口无效: \"" + std::string(text) + "\"，应为 1-65535 的数字");
    }
  }
}

}  // namespace
}  // namespace quoma
