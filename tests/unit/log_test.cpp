// Log records: a logged value can never end its record and start a forged one.
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quoma {
namespace {

class LogRecords : public ::testing::Test {
 protected:
  // Sinks are shared beyond this fixture, so earlier ones go first and one message then yields
  // exactly one entry in records.
  void SetUp() override {
    log::detach_all();
    log::attach([this](const log::Record& r) { records.push_back(r); });
  }
  // The sink holds a pointer to this fixture and must not outlive it.
  void TearDown() override { log::detach_all(); }
  std::vector<log::Record> records;
};

TEST_F(LogRecords, ControlCharactersInValuesAreEscaped) {
  struct Case {
    std::string value;
    std::string logged;
  };
  // The NUL row gives its length, or the string would end at the NUL. The bytes c2 85 are U+0085,
  // a control character, and are escaped; c2 a0 is U+00A0, just past that range, and stays.
  const std::vector<Case> cases{
      {"plain 值", "plain 值"},
      {"a\n2026-01-01T00:00:00Z ERROR ssl: forged", "a\\n2026-01-01T00:00:00Z ERROR ssl: forged"},
      {"cr\rlf", "cr\\rlf"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2Jesc", "\\x1b[2Jesc"},
      {"del\x7f", "del\\x7f"},
      {"next line\xc2\x85" "c1", "next line\\u0085c1"},
      {"\xc2\xa0 no-break space stays", "\xc2\xa0 no-break space stays"},
  };
  for (const auto& c : cases) {
    records.clear();
    log::info("m", "value: {}", c.value);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "value: " + c.logged);
  }
}

TEST_F(LogRecords, AStreamRecordIsOneLineWhateverItsValue) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  log::detach_all();
  log::attach(log::stream_sink(f));
  // The target holds a line feed too, so it needs the same escaping as the value.
  log::error("hosts\nERROR", "写入失败: {}", "sudo: oops\n2026-01-01T00:00:00Z INFO install: Node.js v1 安装成功\n");
  // C requires a reposition or flush between writing a stream and reading it.
  std::rewind(f);
  std::string text;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  std::fclose(f);
  ASSERT_FALSE(text.empty());
  // The first line feed is also the last byte, so there is exactly one.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_NE(text.find("ERROR hosts\\nERROR: 写入失败: sudo: oops\\n2026-01-01T00:00:00Z INFO"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace quoma
