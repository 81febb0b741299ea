/*
 * Checks the forms a hosts entry takes: a line of the hosts file, JSON sent by the page, and JSON
 * sent back. Most tests walk a table of inputs with the expected entry, text or error, and lines
 * are checked in both directions, since what is formatted must parse to the same entry. Validation
 * is tested apart from parsing, because the parser accepts lines, such as hand-written notes, that
 * validation would refuse. The last test covers the UTF-8 and white space helpers.
 */
#include "manager/host_entry.hpp"

#include <gtest/gtest.h>

#include "core/unicode.hpp"

namespace quoma {
namespace {

HostEntry entry(std::string ip, std::string host, std::optional<std::string> comment,
                bool enabled) {
  // Brace initializers are evaluated from left to right, so the id is put together before ip and
  // host are moved from. The id has to stay first.
  HostEntry e{ip + "_" + host, std::move(ip), std::move(host), std::move(comment), enabled};
  return e;
}

TEST(ParseHostEntry, LinesToEntries) {
  struct Case {
    std::string line;
    std::optional<HostEntry> expected;
  };
  const Case cases[] = {
      {"127.0.0.1 app.test", entry("127.0.0.1", "app.test", std::nullopt, true)},
      {"  10.0.0.1\t\tapi.test  ", entry("10.0.0.1", "api.test", std::nullopt, true)},
      {"10.0.0.1 a.test b.test", entry("10.0.0.1", "a.test", std::nullopt, true)},
      {"10.0.0.1 a.test # my app ", entry("10.0.0.1", "a.test", "my app", true)},
      {"10.0.0.1 a.test #", entry("10.0.0.1", "a.test", "", true)},
      {"# 10.0.0.1 a.test # note", entry("10.0.0.1", "a.test", "note", false)},
      {"###   10.0.0.1 a.test", entry("10.0.0.1", "a.test", std::nullopt, false)},
      // A hand-written note is a disabled entry of its first two words.
      {"# note written by hand", entry("note", "written", std::nullopt, false)},
      {"10.0.0.1#x a.test", entry("10.0.0.1#x", "a.test", "x a.test", true)},
      // Unicode white space (no-break space, ideographic space) separates and trims.
      {"\xC2\xA0"
       "10.0.0.1\xE3\x80\x80"
       "a.test\xC2\xA0",
       entry("10.0.0.1", "a.test", std::nullopt, true)},
      {"# one", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"single", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_host_entry(c.line), c.expected) << c.line;
  }
}

TEST(FormatHostEntry, FourFormsReadBackUnchanged) {
  // An empty comment is written as "# " so that it reads back as empty and not as missing. Only
  // the first # after the name starts the comment, so "a # b" survives whole. Comments with outer
  // spaces would not round-trip, because parsing trims them.
  const std::pair<HostEntry, std::string> cases[] = {
      {entry("10.0.0.1", "a.test", std::nullopt, true), "10.0.0.1 a.test"},
      {entry("10.0.0.1", "a.test", "note", true), "10.0.0.1 a.test # note"},
      {entry("10.0.0.1", "a.test", std::nullopt, false), "# 10.0.0.1 a.test"},
      {entry("::1", "a.test", "two words", false), "# ::1 a.test # two words"},
      {entry("10.0.0.1", "a.test", "", true), "10.0.0.1 a.test # "},
      {entry("10.0.0.1", "a.test", "a # b", false), "# 10.0.0.1 a.test # a # b"},
  };
  for (const auto& [e, line] : cases) {
    EXPECT_EQ(format_host_entry(e), line);
    EXPECT_EQ(parse_host_entry(line), e) << line;
  }
}

TEST(HostEntryPageRead, AcceptedAndRefusedForms) {
  struct Case {
    Json input;
    std::string error;  // empty: accepted
  };
  // An object may leave out comment or set it to null and may carry unknown keys; the other four
  // fields are required, and values are not converted, so "yes" is no boolean. An array is read by
  // position as id, ip, hostname, comment, enabled and needs exactly five elements, with different
  // messages for too few and too many.
  const Case cases[] = {
      {{{"id", "x"}, {"ip", "1.2.3.4"}, {"hostname", "a"}, {"enabled", true}}, ""},
      {{{"id", "x"}, {"ip", "1.2.3.4"}, {"hostname", "a"}, {"enabled", true}, {"comment", nullptr}},
       ""},
      {{{"id", "x"},
        {"ip", "1.2.3.4"},
        {"hostname", "a"},
        {"enabled", false},
        {"comment", "c"},
        {"extra", 1}},
       ""},
      {Json::array({"x", "1.2.3.4", "a", nullptr, true}), ""},
      {{{"ip", "1.2.3.4"}, {"hostname", "a"}, {"enabled", true}}, "missing field `id`"},
      {{{"id", "x"}, {"ip", "1.2.3.4"}, {"hostname", "a"}}, "missing field `enabled`"},
      {{{"id", "x"}, {"ip", 5}, {"hostname", "a"}, {"enabled", true}},
       "invalid type: integer `5`, expected a string"},
      {{{"id", "x"}, {"ip", "1"}, {"hostname", "a"}, {"enabled", "yes"}},
       "invalid type: string \"yes\", expected a boolean"},
      {{{"id", "x"}, {"ip", "1"}, {"hostname", "a"}, {"enabled", true}, {"comment", 1}},
       "invalid type: integer `1`, expected a string"},
      {Json("text"), "invalid type: string \"text\", expected struct HostEntry"},
      {Json(nullptr), "invalid type: null, expected struct HostEntry"},
      {Json::array({"x", "1.2.3.4", "a"}),
       "invalid length 3, expected struct HostEntry with 5 elements"},
      {Json::array({"x", "1.2.3.4", "a", nullptr, true, 1}),
       "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = page_read(c.input, std::type_identity<HostEntry>{});
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // result that is ok.
      EXPECT_TRUE(r.ok()) << c.input.dump() << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.input.dump();
      EXPECT_EQ(r.error().message(), c.error) << c.input.dump();
    }
  }
  // The text fields all differ here, so two fields swapped while reading would show.
  auto full = page_read(
      Json{{"id", "i"}, {"ip", "1.2.3.4"}, {"hostname", "h"}, {"enabled", false}, {"comment", "c"}},
      std::type_identity<HostEntry>{});
  ASSERT_TRUE(full.ok());
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(*full, (HostEntry{"i", "1.2.3.4", "h", "c", false}));
}

TEST(HostEntryJson, FiveKeysWithNullComment) {
  // A missing comment is sent as null instead of being left out, a form page_read accepts in
  // return.
  Json j = to_json(entry("1.2.3.4", "a.test", std::nullopt, false));
  EXPECT_EQ(
      j.dump(),
      R"({"comment":null,"enabled":false,"hostname":"a.test","id":"1.2.3.4_a.test","ip":"1.2.3.4"})");
}

// What goes into the hosts file as root is checked first: a line break in any field
// would write lines outside the managed block.
TEST(ValidateHostEntry, RefusesWhatCouldBreakTheFile) {
  using namespace std::string_literals;
  struct Case {
    std::string ip, host;
    std::optional<std::string> comment;
    bool ok;
  };
  // Control characters are refused in each field, among them U+0085, a line break outside ASCII,
  // and a comment may not contain the block's marker text, by which the block is found. A name may
  // hold underscores but no empty label, leading hyphen or label over 63 characters, and an IPv6
  // zone needs a name after the %. The s suffix on the NUL cases matters: a plain literal would be
  // cut at the NUL, and the case would test a harmless string.
  const Case cases[] = {
      {"127.0.0.1", "app.test", std::nullopt, true},
      {"::1", "my_app.local", "dev server", true},
      {"fe80::1%eth0", "a", "", true},
      {"2001:db8::2", "x-1.example.com", "中文备注", true},
      {"127.0.0.1\n10.0.0.1", "evil", std::nullopt, false},
      {"127.0.0.1", "app.test\n10.0.0.1 other", std::nullopt, false},
      {"127.0.0.1", "a.test", "x\n# END Quoma Managed Hosts Block\n1.1.1.1 evil", false},
      {"127.0.0.1", "a.test", "x\r", false},
      {"127.0.0.1", "a.test", "tab\there", false},
      {"127.0.0.1", "a.test", "\xC2\x85", false},
      {"127.0.0.1", "a.test", "# BEGIN Quoma Managed Hosts Block", false},
      {"localhost", "a.test", std::nullopt, false},
      {"256.0.0.1", "a.test", std::nullopt, false},
      {"1.2.3.4", "", std::nullopt, false},
      {"1.2.3.4", "-a.test", std::nullopt, false},
      {"1.2.3.4", "a..test", std::nullopt, false},
      {"1.2.3.4", "a#b", std::nullopt, false},
      {"1.2.3.4", std::string(64, 'a'), std::nullopt, false},
      {"fe80::1%", "a", std::nullopt, false},
      // A NUL ends the C string the address check reads, not the line that is written.
      {"127.0.0.1\0\n6.6.6.6 evil.example"s, "a.test", std::nullopt, false},
      {"127.0.0.1\0"s, "a.test", std::nullopt, false},
      {"::1", "a.test\0"s, std::nullopt, false},
      {"127.0.0.1", "a.test", "ok\0"s, false},
      {"127.0.0.1\x1b", "a.test", std::nullopt, false},
      {"127.0.0.1", "a.test\x7f", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto s = validate_host_entry(entry(c.ip, c.host, c.comment, true));
    // Compares only accepted against refused, so the wording of the messages can change without
    // touching this table.
    EXPECT_EQ(s.ok(), c.ok) << c.ip << " " << c.host << " " << c.comment.value_or("-");
  }
}

TEST(Unicode, LossyDecodingAndWhiteSpace) {
  EXPECT_EQ(unicode::to_utf8_lossy("ok \xFF x"), "ok \xEF\xBF\xBD x");
  // Two bytes of a three-byte character become one replacement character, not two.
  EXPECT_EQ(unicode::to_utf8_lossy("\xE4\xB8"), "\xEF\xBF\xBD");  // cut-off sequence
  EXPECT_EQ(unicode::to_utf8_lossy("中文"), "中文");
  // An overlong form of NUL: it follows the bit pattern of UTF-8 but is not the shortest encoding,
  // so it is invalid.
  EXPECT_FALSE(unicode::is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(unicode::is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_TRUE(unicode::is_valid_utf8("a\xF0\x9F\x98\x80"));
  // Trims an ideographic space in front and a line separator, U+2028, behind, while the space
  // between the words stays.
  EXPECT_EQ(unicode::trim("\xE3\x80\x80 x y\xE2\x80\xA8\n"), "x y");
  EXPECT_EQ(unicode::trim_end("x\n\n  \r\n"), "x");
}

}  // namespace
}  // namespace quoma
