// The file form of the records: exact pretty text, and the reader's placed failure texts.

#include <gtest/gtest.h>

#include "types/record_json.hpp"

namespace quoma {
namespace {

// Turns ServiceData and Environment records into text with to_file_text and back with file_read,
// whose std::type_identity argument picks the record type. The two sample builders set only the
// required fields, and tests add optional ones to a copy, so the same samples are also the
// expected result when a file omits those fields or gives null. Writer tests compare whole texts;
// reader tests compare records, or the exact message with its line and column. The service
// failures run as a parameterised suite, one test for each row.
ServiceData sample_service() {
  ServiceData s;
  s.id = "sd-1";
  s.name = "MySQL 8";
  s.service_type = ServiceType::Mysql;
  s.version = "8.0.36";
  s.status = ServiceDataStatus::Active;
  s.created_at = "2024-01-01T00:00:00Z";
  s.updated_at = "2024-01-02T00:00:00Z";
  return s;
}

// Leaves isDefault, sort and metadata unset; the reader tests depend on that when they expect null
// to read as absent.
Environment sample_environment() {
  Environment e;
  e.id = "env-1";
  e.name = "开发";
  e.status = EnvironmentStatus::Inactive;
  e.createdAt = "2024-01-01T00:00:00Z";
  e.updatedAt = "2024-01-02T00:00:00Z";
  return e;
}

TEST(RecordFileWriter, LeavesOutAbsentOptionalFields) {
  EXPECT_EQ(to_file_text(sample_service()),
            "{\n"
            "  \"id\": \"sd-1\",\n"
            "  \"name\": \"MySQL 8\",\n"
            "  \"type\": \"mysql\",\n"
            "  \"version\": \"8.0.36\",\n"
            "  \"status\": \"active\",\n"
            "  \"createdAt\": \"2024-01-01T00:00:00Z\",\n"
            "  \"updatedAt\": \"2024-01-02T00:00:00Z\"\n"
            "}");
  EXPECT_EQ(to_file_text(sample_environment()),
            "{\n"
            "  \"id\": \"env-1\",\n"
            "  \"name\": \"开发\",\n"
            "  \"status\": \"inactive\",\n"
            "  \"createdAt\": \"2024-01-01T00:00:00Z\",\n"
            "  \"updatedAt\": \"2024-01-02T00:00:00Z\"\n"
            "}");
}

TEST(RecordFileWriter, WritesOptionalFieldsInDeclarationOrder) {
  ServiceData s = sample_service();
  s.sort = -5;
  // Record fields keep a fixed order, but keys inside metadata come out sorted: b, a, e is written
  // as a, b, e, and the inner d, c as c, d. A null inside metadata is kept, unlike an optional
  // record field that is absent.
  s.metadata = Json::parse(R"({"b": 1, "a": {"d": null, "c": [true, 1.5, "x"]}, "e": {}})");
  EXPECT_EQ(to_file_text(s),
            "{\n"
            "  \"id\": \"sd-1\",\n"
            "  \"name\": \"MySQL 8\",\n"
            "  \"type\": \"mysql\",\n"
            "  \"version\": \"8.0.36\",\n"
            "  \"status\": \"active\",\n"
            "  \"sort\": -5,\n"
            "  \"metadata\": {\n"
            "    \"a\": {\n"
            "      \"c\": [\n"
            "        true,\n"
            "        1.5,\n"
            "        \"x\"\n"
            "      ],\n"
            "      \"d\": null\n"
            "    },\n"
            "    \"b\": 1,\n"
            "    \"e\": {}\n"
            "  },\n"
            "  \"createdAt\": \"2024-01-01T00:00:00Z\",\n"
            "  \"updatedAt\": \"2024-01-02T00:00:00Z\"\n"
            "}");

  Environment e = sample_environment();
  // A flag set to false is still written; only an unset one is left out.
  e.isDefault = false;
  e.sort = 3;
  // An empty object counts as present too and is written as {}.
  e.metadata = Json::object();
  EXPECT_EQ(to_file_text(e),
            "{\n"
            "  \"id\": \"env-1\",\n"
            "  \"name\": \"开发\",\n"
            "  \"isDefault\": false,\n"
            "  \"status\": \"inactive\",\n"
            "  \"sort\": 3,\n"
            "  \"metadata\": {},\n"
            "  \"createdAt\": \"2024-01-01T00:00:00Z\",\n"
            "  \"updatedAt\": \"2024-01-02T00:00:00Z\"\n"
            "}");
}

TEST(RecordFileReader, ReadsBackWhatWasWritten) {
  ServiceData full = sample_service();
  // The lowest value an i32 holds, -2147483648, must survive; one less is refused in the
  // SortTooSmall row.
  full.sort = std::numeric_limits<std::int32_t>::min();
  // The quote, backslash and line feed have to be escaped by the writer and restored by the
  // reader.
  full.metadata = Json{{"MYSQL_PORT", 3306}, {"path", "/a \"b\"\\c\n"}, {"list", {1, -2, 0.5}}};
  for (const ServiceData& s : {sample_service(), full}) {
    auto back = file_read(to_file_text(s), std::type_identity<ServiceData>{});
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
  }
  Environment e = sample_environment();
  e.isDefault = true;
  e.metadata = Json{{"description", "说明"}};
  auto back = file_read(to_file_text(e), std::type_identity<Environment>{});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, e);
}

TEST(RecordFileReader, NullOptionalsAndUnknownKeysAreAbsent) {
  // The type may also be an object with the variant as its key and null as its value, so {"mysql":
  // null} reads the same as "mysql".
  auto s =
      file_read(R"({"serviceDatas": [], "id": "sd-1", "name": "MySQL 8", "type": {"mysql": null},
    "version": "8.0.36", "status": "active", "sort": null, "metadata": null, "extra": {"x": [1]},
    "createdAt": "2024-01-01T00:00:00Z", "updatedAt": "2024-01-02T00:00:00Z"})",
                std::type_identity<ServiceData>{});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*s, sample_service());
  // Writing it back drops the unknown keys.
  EXPECT_EQ(to_file_text(*s).find("serviceDatas"), std::string::npos);

  // A null isDefault must read as unset, not as false. The entry in serviceDatas has a number for
  // its id, which a record would refuse, but the key is unknown here and its content is skipped.
  auto e = file_read(R"({"id": "env-1", "name": "开发", "isDefault": null, "status": "inactive",
    "serviceDatas": [{"id": 1}], "createdAt": "2024-01-01T00:00:00Z",
    "updatedAt": "2024-01-02T00:00:00Z"})",
                     std::type_identity<Environment>{});
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(*e, sample_environment());
}

TEST(RecordFileReader, ReadsArrayForm) {
  // Array elements are matched by position, in the order in which the fields are written. The two
  // nulls hold the places of sort and metadata; without them the timestamps would land in the
  // wrong fields.
  auto s = file_read(R"(["sd-1", "MySQL 8", "mysql", "8.0.36", "active", null, null,
    "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z"])",
                     std::type_identity<ServiceData>{});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*s, sample_service());
  // The timestamps "c" and "u" are accepted because the reader takes them as plain strings and
  // does not check for a date.
  auto e = file_read(R"(["env-1", "开发", true, "active", -1, {"k": "v"}, "c", "u"])",
                     std::type_identity<Environment>{});
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->isDefault, true);
  EXPECT_EQ(e->status, EnvironmentStatus::Active);
  EXPECT_EQ(e->sort, -1);
  EXPECT_EQ(e->metadata, (Json{{"k", "v"}}));
  EXPECT_EQ(e->updatedAt, "u");
}

struct RecordFailureCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores, as GoogleTest requires.
  std::string name;
  std::string text;
  std::string message;
};

// Holds no state; it lets TEST_P reach the current row through GetParam().
class ServiceFileFailures : public testing::TestWithParam<RecordFailureCase> {};

TEST_P(ServiceFileFailures, FailsWithPlacedText) {
  auto r = file_read(GetParam().text, std::type_identity<ServiceData>{});
  ASSERT_FALSE(r) << "read a record from " << GetParam().text;
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// A service.json with every field; the cases below change one piece of it.
const std::string kPretty = to_file_text(sample_service());

// Cuts from the key's two-space indent through the next line feed. The key must therefore be
// present at the top level, with its value on one line.
std::string without_line(const std::string& text, const std::string& key) {
  auto at = text.find("  \"" + key + "\"");
  auto end = text.find('\n', at);
  std::string out = text.substr(0, at) + text.substr(end + 1);
  // Keep the JSON valid when the last field went.
  auto comma = out.rfind(",\n}");
  // Dropping updatedAt, for example, would leave a comma before the closing brace. The size test
  // accepts the match only at the very end of the text, so a comma elsewhere stays.
  if (comma != std::string::npos && comma + 3 == out.size()) out.erase(comma, 1);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceFileFailures,
    testing::Values(
        RecordFailureCase{"MissingCreatedAt", without_line(kPretty, "createdAt"),
                    "missing field `createdAt` at line 8 column 1"},
        RecordFailureCase{"MissingIdAndName", R"({"type": "mysql", "version": "8", "status": "active"})",
                    "missing field `id` at line 1 column 53"},
        RecordFailureCase{
            "StatusCapitalised", R"({"status": "Active"})",
            "unknown variant `Active`, expected `active` or `inactive` at line 1 column 19"},
        RecordFailureCase{
            "StatusUnknown", R"({"status":"unknown"})",
            "unknown variant `unknown`, expected `active` or `inactive` at line 1 column 19"},
        RecordFailureCase{"TypeCapitalised", R"({"type":"MySQL"})",
                    "unknown variant `MySQL`, expected one of `mongodb`, `mariadb`, `mysql`, "
                    "`postgresql`, `nginx`, `nodejs`, `python`, `custom`, `host`, `ssl` at line 1 "
                    "column 15"},
        RecordFailureCase{"TypeObjectUnknown", R"({"type":{"MySQL":null}})",
                    "unknown variant `MySQL`, expected one of `mongodb`, `mariadb`, `mysql`, "
                    "`postgresql`, `nginx`, `nodejs`, `python`, `custom`, `host`, `ssl` at line 1 "
                    "column 16"},
        RecordFailureCase{"TypeObjectNotNull", R"({"type":{"mysql":1}})",
                    "invalid type: integer `1`, expected unit at line 1 column 18"},
        RecordFailureCase{"TypeObjectTwoKeys", R"({"type":{"mysql":null,"nginx":null}})",
                    "expected value at line 1 column 21"},
        RecordFailureCase{"StatusNumber", R"({"status": 5})", "expected value at line 1 column 12"},
        RecordFailureCase{"StatusNull", R"({"status": null})", "expected value at line 1 column 12"},
        RecordFailureCase{"SortTooLarge", R"({"sort": 2147483648})",
                    "invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
        RecordFailureCase{"SortTooSmall", R"({"sort": -2147483649})",
                    "invalid value: integer `-2147483649`, expected i32 at line 1 column 20"},
        RecordFailureCase{"SortFloat", R"({"sort": 1.5})",
                    "invalid type: floating point `1.5`, expected i32 at line 1 column 12"},
        RecordFailureCase{"SortString", R"({"sort": "1"})",
                    "invalid type: string \"1\", expected i32 at line 1 column 12"},
        RecordFailureCase{"NameNumber", "{\n  \"id\": \"a\",\n  \"name\": 5\n}",
                    "invalid type: integer `5`, expected a string at line 3 column 11"},
        RecordFailureCase{"IdNull", R"({"id": null})",
                    "invalid type: null, expected a string at line 1 column 11"},
        RecordFailureCase{"MetadataString", R"({"metadata": "x"})",
                    "invalid type: string \"x\", expected a map at line 1 column 16"},
        RecordFailureCase{"MetadataList", R"({"metadata": []})",
                    "invalid type: sequence, expected a map at line 1 column 13"},
        RecordFailureCase{"DuplicateField", R"({"id": "a", "id": "b"})",
                    "duplicate field `id` at line 1 column 16"},
        RecordFailureCase{"TrailingCharacters", kPretty + "\n}",
                    "trailing characters at line 10 column 1"},
        RecordFailureCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        RecordFailureCase{"CutInObject", R"({"id": "a")",
                    "EOF while parsing an object at line 1 column 10"},
        RecordFailureCase{"CutInString", R"({"id": "a)", "EOF while parsing a string at line 1 column 9"},
        RecordFailureCase{"CutBeforeValue", R"({"id": )", "EOF while parsing a value at line 1 column 7"},
        RecordFailureCase{"CutInList", R"(["a", "b")", "EOF while parsing a list at line 1 column 9"},
        RecordFailureCase{"NotARecord", "5",
                    "invalid type: integer `5`, expected struct ServiceData at line 1 column 1"},
        RecordFailureCase{"ShortArray", R"(["a", "b", "mysql"])",
                    "invalid length 3, expected struct ServiceData with 9 elements at line 1 "
                    "column 19"},
        RecordFailureCase{"LongArray", R"(["a", "b", "mysql", "8", "active", null, null, "c", "u", 1])",
                    "trailing characters at line 1 column 58"},
        RecordFailureCase{"BadSyntaxInUnknownKey", R"({"other": [1 2]})",
                    "expected `,` or `]` at line 1 column 14"}),
    [](const auto& info) { return info.param.name; });

// An absent optional field is no failure: the second text lacks isDefault, sort and metadata as
// well, yet only updatedAt is reported. In array form the length counts instead, so three elements
// out of eight fail even though the null for isDefault is acceptable.
TEST(EnvironmentFileReader, FailureTexts) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"isDefault": "yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {R"({"id": "e", "name": "n", "status": "active", "createdAt": "c"})",
       "missing field `updatedAt` at line 1 column 62"},
      {R"(["e", "n", null])",
       "invalid length 3, expected struct Environment with 8 elements at line 1 column 16"},
      {"[]", "invalid length 0, expected struct Environment with 8 elements at line 1 column 2"},
      {"\"env\"", "invalid type: string \"env\", expected struct Environment at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = file_read(c.text, std::type_identity<Environment>{});
    // Stops at the first text that is wrongly accepted, since there would be no error to read on
    // the next line.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace quoma
