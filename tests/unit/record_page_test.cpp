// The page form of the records and of ServiceType: sorted values out, bare failure texts in.

#include <gtest/gtest.h>

#include "types/record_json.hpp"

namespace quoma {
namespace {

// Reads JSON into records with page_read and compares the record or the exact failure text, and
// writes records back to compare the sorted output. The shared value kService holds the required
// service fields without the optional sort and metadata; with and without derive variants from
// copies of it. The std::type_identity argument carries no data and only picks the type to decode.
// Failures run from a parameterised table, plus direct calls for requests, environments and
// service types.
const Json kService = Json::parse(R"({
  "id": "sd-1", "name": "MySQL 8", "type": "mysql", "version": "8.0.36", "status": "active",
  "createdAt": "2024-01-01T00:00:00Z", "updatedAt": "2024-01-02T00:00:00Z"})");

// Base is taken by value, so the shared constant stays as it was. A nullptr value leaves the key
// present with null, which is a different case from removing it.
Json with(Json base, const std::string& key, Json value) {
  base[key] = std::move(value);
  return base;
}

Json without(Json base, const std::string& key) {
  base.erase(key);
  return base;
}

// The inner order d, c has to come out as c, d as well, and service_type is written under the key
// type. A sort of 0 is a present value, so it must not be dropped as if it were absent.
TEST(RecordPageWriter, SortsKeysAtEveryLevel) {
  // Read from a file whose metadata has b before a, and d before c inside a.
  auto s = file_read(R"({"id": "sd-1", "name": "n", "type": "nginx", "version": "1.26.2",
    "status": "inactive", "sort": 0, "metadata": {"b": 1, "a": {"d": 2, "c": 3}},
    "createdAt": "c", "updatedAt": "u"})",
                     std::type_identity<ServiceData>{});
  // ASSERT and not EXPECT, because the next step dereferences the result and a failed read holds
  // no record.
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(to_page_json(*s).dump(),
            R"({"createdAt":"c","id":"sd-1","metadata":{"a":{"c":3,"d":2},"b":1},"name":"n",)"
            R"("sort":0,"status":"inactive","type":"nginx","updatedAt":"u","version":"1.26.2"})");
}

TEST(RecordPageWriter, LeavesOutAbsentOptionalFields) {
  auto s = page_read(kService, std::type_identity<ServiceData>{});
  ASSERT_TRUE(s);
  // Whole-value equality also catches an absent field written as null, since kService has no such
  // key.
  EXPECT_EQ(to_page_json(*s), kService);

  Environment e;
  e.id = "e";
  e.name = "n";
  e.status = EnvironmentStatus::Active;
  e.createdAt = "c";
  e.updatedAt = "u";
  EXPECT_EQ(Json(e).dump(),
            R"({"createdAt":"c","id":"e","name":"n","status":"active","updatedAt":"u"})");
  // False is a set value, so isDefault now appears, while sort is still unset and stays out.
  e.isDefault = false;
  e.metadata = Json{{"description", "d"}};
  EXPECT_EQ(Json(e).dump(),
            R"({"createdAt":"c","id":"e","isDefault":false,"metadata":{"description":"d"},)"
            R"("name":"n","status":"active","updatedAt":"u"})");
}

TEST(RecordPageReader, ReadsObjectAndArrayForms) {
  auto plain = page_read(kService, std::type_identity<ServiceData>{});
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->service_type, ServiceType::Mysql);
  EXPECT_FALSE(plain->sort);
  EXPECT_FALSE(plain->metadata);

  // None of these changes may matter: null for sort or metadata reads as absent, the unknown key
  // serviceDatas is skipped, and the type may be a map from its name to null.
  Json extended = kService;
  extended["sort"] = nullptr;
  extended["metadata"] = nullptr;
  extended["serviceDatas"] = Json::array();
  extended["type"] = Json{{"mysql", nullptr}};
  auto same = page_read(extended, std::type_identity<ServiceData>{});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, *plain);

  // The array form goes by position: id, name, type, version, status, sort, metadata, createdAt,
  // updatedAt. The two nulls hold the places of sort and metadata, since a shorter array is
  // refused.
  auto listed = page_read(Json::parse(R"(["sd-1", "MySQL 8", "mysql", "8.0.36", "active", null,
    null, "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z"])"),
                          std::type_identity<ServiceData>{});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, *plain);

  auto request = page_read(Json::parse(R"({"id": "r", "name": "n", "type": "ssl",
    "version": "1", "extra": 1})"),
                           std::type_identity<CreateServiceDataRequest>{});
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(*request, (CreateServiceDataRequest{"r", "n", ServiceType::SSL, "1"}));

  // Environment has its own order of eight: id, name, isDefault, status, sort, metadata,
  // createdAt, updatedAt.
  auto env = page_read(Json::parse(R"(["e", "n", false, "active", 2, {"k": [1]}, "c", "u"])"),
                       std::type_identity<Environment>{});
  ASSERT_TRUE(env) << env.error().message();
  EXPECT_EQ(env->isDefault, false);
  EXPECT_EQ(env->sort, 2);
}

// The name becomes part of the test name, so it must be unique in the table and hold only letters,
// digits and underscores.
struct PageFailureCase {
  std::string name;
  Json value;
  std::string message;
};

class ServicePageFailures : public testing::TestWithParam<PageFailureCase> {};

// Equality covers the whole text, so a prefix naming the key or the command would fail the row.
TEST_P(ServicePageFailures, FailsWithBareText) {
  auto r = page_read(GetParam().value, std::type_identity<ServiceData>{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// The names stand in the order of all_service_types, and the unknown variant text lists them all,
// so a new service type has to be added here too.
const std::string kKinds =
    "one of `mongodb`, `mariadb`, `mysql`, `postgresql`, `nginx`, `nodejs`, `python`, `custom`, "
    "`host`, `ssl`";

// 2147483648 is 2^31, one above the largest i32, so SortTooLarge is an invalid value and not an
// invalid type. LongArray has nine elements that decode and a tenth too many, so it fails on
// length and not on content; ShortArray runs out after id and name.
INSTANTIATE_TEST_SUITE_P(
    Table, ServicePageFailures,
    testing::Values(
        PageFailureCase{"MissingCreatedAt", without(kService, "createdAt"),
                    "missing field `createdAt`"},
        PageFailureCase{"MissingIdAndName", without(without(kService, "id"), "name"),
                    "missing field `id`"},
        PageFailureCase{"StatusCapitalised", with(kService, "status", "Active"),
                    "unknown variant `Active`, expected `active` or `inactive`"},
        PageFailureCase{"StatusUnknown", with(kService, "status", "unknown"),
                    "unknown variant `unknown`, expected `active` or `inactive`"},
        PageFailureCase{"StatusNull", with(kService, "status", nullptr),
                    "invalid type: null, expected string or map"},
        PageFailureCase{"TypeCapitalised", with(kService, "type", "MySQL"),
                    "unknown variant `MySQL`, expected " + kKinds},
        PageFailureCase{"TypeNumber", with(kService, "type", 5),
                    "invalid type: integer `5`, expected string or map"},
        PageFailureCase{"TypeEmptyMap", with(kService, "type", Json::object()),
                    "invalid value: map, expected map with a single key"},
        PageFailureCase{"TypeMapNotNull", with(kService, "type", Json{{"mysql", true}}),
                    "invalid type: boolean `true`, expected unit"},
        PageFailureCase{"SortTooLarge", with(kService, "sort", 2147483648LL),
                    "invalid value: integer `2147483648`, expected i32"},
        PageFailureCase{"SortFloat", with(kService, "sort", 1.5),
                    "invalid type: floating point `1.5`, expected i32"},
        PageFailureCase{"MetadataList", with(kService, "metadata", Json::array()),
                    "invalid type: sequence, expected a map"},
        PageFailureCase{"VersionNumber", with(kService, "version", 20),
                    "invalid type: integer `20`, expected a string"},
        // Keys are taken in ascending order, so createdAt fails before id.
        PageFailureCase{"FirstKeyInOrderFails", with(with(kService, "id", 1), "createdAt", 2),
                    "invalid type: integer `2`, expected a string"},
        PageFailureCase{"NotARecord", Json("x"),
                    "invalid type: string \"x\", expected struct ServiceData"},
        PageFailureCase{"Null", Json(nullptr), "invalid type: null, expected struct ServiceData"},
        PageFailureCase{"ShortArray", Json::parse(R"(["a", "b"])"),
                    "invalid length 2, expected struct ServiceData with 9 elements"},
        PageFailureCase{"LongArray",
                    Json::parse(R"(["a", "b", "mysql", "8", "active", null, null, "c", "u", 1])"),
                    "invalid length 10, expected fewer elements in array"}),
    [](const auto& info) { return info.param.name; });

TEST(RecordPageReader, RequestAndEnvironmentFailures) {
  auto request =
      page_read(Json::parse(R"(["r", "n"])"), std::type_identity<CreateServiceDataRequest>{});
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().message(),
            "invalid length 2, expected struct CreateServiceDataRequest with 4 elements");
  request = page_read(Json::parse(R"({"id": "r", "name": "n", "type": "mysql"})"),
                      std::type_identity<CreateServiceDataRequest>{});
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().message(), "missing field `version`");
  request = page_read(Json(5), std::type_identity<CreateServiceDataRequest>{});
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().message(),
            "invalid type: integer `5`, expected struct CreateServiceDataRequest");

  // The object also lacks status, createdAt and updatedAt, yet the wrong type of isDefault is
  // reported: a bad value ends the reading before missing fields are looked for.
  auto env = page_read(Json::parse(R"({"id": "e", "name": "n", "isDefault": 1})"),
                       std::type_identity<Environment>{});
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().message(), "invalid type: integer `1`, expected a boolean");
  env = page_read(Json::parse("[]"), std::type_identity<Environment>{});
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().message(), "invalid length 0, expected struct Environment with 8 elements");
}

TEST(ServiceTypePageReader, AcceptsStringOrSingleKeyMap) {
  // Looping over all_service_types brings a new type under test by itself, in both the string and
  // the map form.
  for (ServiceType t : all_service_types()) {
    auto plain = page_read(Json(std::string(to_string(t))), std::type_identity<ServiceType>{});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, t);
    auto wrapped =
        page_read(Json{{std::string(to_string(t)), nullptr}}, std::type_identity<ServiceType>{});
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*wrapped, t);
  }
  auto wrong = page_read(Json("MySQL"), std::type_identity<ServiceType>{});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "unknown variant `MySQL`, expected " + kKinds);
  // Unlike the records, a service type has no array form.
  wrong = page_read(Json::array(), std::type_identity<ServiceType>{});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid type: sequence, expected string or map");
}

}  // namespace
}  // namespace quoma
