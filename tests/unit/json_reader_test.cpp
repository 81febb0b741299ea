// The record files' JSON reader: values, escapes, UTF-8, and the placed failure texts.

#include "types/json_reader.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quoma {
namespace {

// The whole text as one value, nothing after it.
Result<Json> read_all(std::string_view text) {
  // Either step can fail: value() stops at the first fault inside the value, and end() refuses
  // what follows it. For `{"a":1} x` the value is read and end() then fails at column 9, the x.
  JsonReader reader(text);
  auto value = reader.value();
  if (!value) return value;
  if (auto end = reader.end(); !end) return std::move(end).error();
  return value;
}

// Gives a text for either outcome, so a case that should fail but is read shows up as a mismatch
// such as "read: [1]", and error() is not asked of a result that holds a value.
std::string failure(std::string_view text) {
  auto r = read_all(text);
  return r ? "read: " + r->dump() : r.error().message();
}

struct ValueCase {
  std::string text;
  std::string dump;  // compact dump of the value read
};

class JsonReaderValues : public testing::TestWithParam<ValueCase> {};

TEST_P(JsonReaderValues, ReadsValue) {
  auto r = read_all(GetParam().text);
  // Ends the test here on a failed read, as the next line uses the value.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->dump(), GetParam().dump);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderValues,
    testing::Values(ValueCase{"null", "null"}, ValueCase{" \t\r\n true \n", "true"},
                    ValueCase{"false", "false"}, ValueCase{"0", "0"}, ValueCase{"-12", "-12"},
                    ValueCase{"18446744073709551615", "18446744073709551615"},
                    ValueCase{"-9223372036854775808", "-9223372036854775808"},
                    // Past 64 bits an integer becomes a float; so does -0.
                    ValueCase{"18446744073709551616", "1.8446744073709552e+19"},
                    ValueCase{"-9223372036854775809", "-9.223372036854776e+18"},
                    ValueCase{"-0", "-0.0"}, ValueCase{"1.5e3", "1500.0"},
                    ValueCase{"2E-2", "0.02"}, ValueCase{"1e-400", "0.0"}, ValueCase{"[]", "[]"},
                    ValueCase{"{}", "{}"}, ValueCase{"[1, [2, {\"a\": []}]]", "[1,[2,{\"a\":[]}]]"},
                    // Objects come back sorted; a repeated key keeps its last value.
                    ValueCase{"{\"b\": 1, \"a\": 2, \"b\": 3}", "{\"a\":2,\"b\":3}"},
                    ValueCase{R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
                    ValueCase{R"("\u00e9\u4E2D")", "\"é中\""},
                    ValueCase{R"("\ud83d\ude00")", "\"😀\""},
                    ValueCase{"\"中文 é 😀\"", "\"中文 é 😀\""}));

TEST(JsonReader, KeepsNulFromEscape) {
  auto r = read_all(R"("a\u0000b")");
  ASSERT_TRUE(r);
  // The length 3 is given because a string built from the literal alone would end at the NUL and
  // hold just "a".
  EXPECT_EQ(r->get<std::string>(), std::string("a\0b", 3));
}

TEST(JsonReader, NestingLimit) {
  // 127 lists inside each other are still accepted; the 128th is one too many.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_all(deep));
  std::string deeper = std::string(200, '[') + std::string(200, ']');
  // The failure comes at the 128th bracket, before the other 72 are looked at, so the input's
  // depth does not decide how far the reader recurses.
  EXPECT_EQ(failure(deeper), "recursion limit exceeded at line 1 column 128");
}

// The message is compared whole, place included, so a change in wording or in column counting
// fails the row.
struct FailureCase {
  std::string text;
  std::string message;
};

class JsonReaderFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(JsonReaderFailures, NamesFailureAndPlace) {
  EXPECT_EQ(failure(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderFailures,
    testing::Values(
        FailureCase{"", "EOF while parsing a value at line 1 column 0"},
        FailureCase{"   ", "EOF while parsing a value at line 1 column 3"},
        FailureCase{"{\"a\":1} x", "trailing characters at line 1 column 9"},
        FailureCase{"[1,]", "trailing comma at line 1 column 4"},
        FailureCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        FailureCase{"[\n1,\n]", "trailing comma at line 3 column 1"},
        FailureCase{"{", "EOF while parsing an object at line 1 column 1"},
        FailureCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        FailureCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        FailureCase{"[", "EOF while parsing a list at line 1 column 1"},
        FailureCase{"[1, 2", "EOF while parsing a list at line 1 column 5"},
        FailureCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        FailureCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        FailureCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        FailureCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        FailureCase{"{1:2}", "key must be a string at line 1 column 2"},
        FailureCase{"nul", "EOF while parsing a value at line 1 column 3"},
        FailureCase{"nulx", "expected ident at line 1 column 4"},
        FailureCase{"\n\n  x", "expected value at line 3 column 3"},
        FailureCase{"01", "invalid number at line 1 column 2"},
        FailureCase{"1.", "EOF while parsing a value at line 1 column 2"},
        FailureCase{"1.x", "invalid number at line 1 column 3"},
        FailureCase{"-", "EOF while parsing a value at line 1 column 1"},
        FailureCase{"-x", "invalid number at line 1 column 2"},
        FailureCase{"1e", "EOF while parsing a value at line 1 column 2"},
        FailureCase{"1e+x", "invalid number at line 1 column 4"},
        FailureCase{"1e400", "number out of range at line 1 column 5"},
        FailureCase{R"("\x")", "invalid escape at line 1 column 3"},
        FailureCase{R"("\u12G4")", "invalid escape at line 1 column 6"},
        FailureCase{R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        FailureCase{R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        FailureCase{R"("\ud800x")", "unexpected end of hex escape at line 1 column 7"},
        FailureCase{R"("\ud800\u0041")",
                    "lone leading surrogate in hex escape at line 1 column 13"},
        FailureCase{"\"a\tb\"",
                    "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                    "column 3"},
        FailureCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        FailureCase{"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
        FailureCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        FailureCase{"\"\xe4\xb8", "EOF while parsing a string at line 1 column 3"},
        FailureCase{"\xef\xbb\xbf{}", "expected value at line 1 column 1"}));

// The columns show how much is consumed to name the value. A scalar is read to its end, so `  -7`
// gives column 4; a list or map is known by its bracket and left unread, so `[1]` gives column 0.
// Text that is no value keeps its syntax error: `nuts` fails at the t in column 3, where `null`
// has an l.
TEST(JsonReader, InvalidTypeNamesTheValueMet) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"  -7", "invalid type: integer `-7`, expected a string at line 1 column 4"},
      {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected a string at line 1 column 3"},
      {"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {" {}", "invalid type: map, expected a string at line 1 column 1"},
      {"?", "expected value at line 1 column 1"},
      {"nuts", "expected ident at line 1 column 3"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    // The blanks go first so that invalid_type starts on the value's first byte; they still count
    // in the column.
    reader.peek_past_whitespace();
    EXPECT_EQ(reader.invalid_type("a string").message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace quoma
