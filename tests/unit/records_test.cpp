// Enumeration strings, listing order and the debug text of service data records.

#include <gtest/gtest.h>

#include "types/record_json.hpp"
#include "types/records.hpp"

namespace quoma {
namespace {

// Pins the exact strings of the enumerations, the order in which records are listed, the masked
// debug text and the independence of cloned metadata. Names are checked from enum to text and
// back, and the parsers give no value for text they don't know. The ordering tests cover both the
// comparison listing_order and the sorting of whole lists by sort_for_listing, for service data
// and environments alike.
TEST(ServiceTypeNames, OrderStringsAndDebugNames) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"mongodb", "Mongodb"}, {"mariadb", "Mariadb"},
      {"mysql", "Mysql"},     {"postgresql", "Postgresql"},
      {"nginx", "Nginx"},     {"nodejs", "Nodejs"},
      {"python", "Python"},   {"custom", "Custom"},
      {"host", "Host"},       {"ssl", "SSL"}};
  // The sizes are asserted first because the loop reads both lists with one index.
  const auto& all = all_service_types();
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Position and enum value must agree, so ssl, the tenth name, has the value 9.
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    EXPECT_EQ(to_string(all[i]), expected[i].first);
    EXPECT_EQ(debug_name(all[i]), expected[i].second);
    EXPECT_EQ(service_type_from_string(expected[i].first), all[i]);
    EXPECT_EQ(Json(all[i]), Json(expected[i].first));
  }
  // Matching is exact: neither another spelling nor the debug name SSL is accepted.
  EXPECT_FALSE(service_type_from_string("MySQL"));
  EXPECT_FALSE(service_type_from_string("SSL"));
  EXPECT_FALSE(service_type_from_string(""));
}

TEST(StatusNames, StringsAreExact) {
  EXPECT_EQ(to_string(EnvironmentStatus::Active), "active");
  EXPECT_EQ(to_string(ServiceDataStatus::Inactive), "inactive");
  EXPECT_EQ(debug_name(ServiceDataStatus::Active), "Active");
  EXPECT_EQ(environment_status_from_string("inactive"), EnvironmentStatus::Inactive);
  EXPECT_FALSE(service_data_status_from_string("Active"));
  // The text unknown names a ServiceStatus but no status of a service data record.
  EXPECT_FALSE(service_data_status_from_string("unknown"));
  const std::pair<ServiceStatus, std::string> statuses[] = {{ServiceStatus::Unknown, "unknown"},
                                                            {ServiceStatus::Error, "error"},
                                                            {ServiceStatus::Running, "running"},
                                                            {ServiceStatus::Stopped, "stopped"}};
  for (const auto& [status, text] : statuses) {
    EXPECT_EQ(to_string(status), text);
    EXPECT_EQ(service_status_from_string(text), status);
    EXPECT_EQ((Json{{"status", status}}.dump()), "{\"status\":\"" + text + "\"}");
  }
}

// Sets what the ordering looks at, plus an id to tell entries apart; the rest keeps its defaults.
ServiceData listed(std::string id, std::optional<std::int32_t> sort, std::string created) {
  ServiceData s;
  s.id = std::move(id);
  s.sort = sort;
  s.created_at = std::move(created);
  return s;
}

std::vector<std::string> ids(const std::vector<ServiceData>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

// The two entries with sort 1 keep their input order although sort1-first was created in May and
// sort1-second in January: createdAt counts only between entries without a sort, and those come
// last.
TEST(ListingOrder, SortedFirstThenByCreatedAt) {
  std::vector<ServiceData> list = {
      listed("sort2", 2, "2024-01-01T00:00:00Z"),
      listed("later", std::nullopt, "2024-03-01T00:00:00Z"),
      listed("sort1-first", 1, "2024-05-01T00:00:00Z"),
      listed("earlier", std::nullopt, "2024-02-01T00:00:00Z"),
      listed("sort1-second", 1, "2024-01-01T00:00:00Z"),
  };
  sort_for_listing(list);
  EXPECT_EQ(ids(list),
            (std::vector<std::string>{"sort1-first", "sort1-second", "sort2", "earlier", "later"}));
}

// listing_order is a strict order, true only when a must come before b, so equal entries give
// false, as a standard sort needs. INT32_MIN against INT32_MAX would overflow if the sorts were
// compared by subtraction. The byte 0xc3 is 195 and follows z, which is 122; read as a signed char
// it would be negative and come first.
TEST(ListingOrder, ComparesSignedSortsAndCreatedAtBytes) {
  struct Case {
    std::optional<std::int32_t> sort_a;
    std::string created_a;
    std::optional<std::int32_t> sort_b;
    std::string created_b;
    bool a_first;
  } cases[] = {
      {-5, "z", 0, "a", true},
      {0, "a", -5, "z", false},
      {INT32_MIN, "", INT32_MAX, "", true},
      {7, "b", 7, "a", false},  // equal sorts: neither goes first
      {7, "z", std::nullopt, "a", true},
      {std::nullopt, "a", -100, "z", false},
      {std::nullopt, "2024-01-01", std::nullopt, "2024-01-01T00:00:00Z", true},  // prefix first
      {std::nullopt, "\xc3\xa9", std::nullopt, "z", false},  // bytes compare unsigned
      {std::nullopt, "B", std::nullopt, "a", true},          // no case folding
      {std::nullopt, "same", std::nullopt, "same", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listing_order(listed("a", c.sort_a, c.created_a), listed("b", c.sort_b, c.created_b)),
              c.a_first)
        << c.created_a << " vs " << c.created_b;
    // The same case runs through Environment, so both record types must follow one rule.
    Environment a, b;
    a.sort = c.sort_a;
    a.createdAt = c.created_a;
    b.sort = c.sort_b;
    b.createdAt = c.created_b;
    EXPECT_EQ(listing_order(a, b), c.a_first);
  }
}

TEST(ListingOrder, EnvironmentsSortStably) {
  std::vector<Environment> list(4);
  const char* names[] = {"x", "y", "z", "w"};
  for (int i = 0; i < 4; ++i) {
    list[i].id = names[i];
    list[i].createdAt = "same";
  }
  // Only w gets a sort, so it moves from last to first; x, y and z tie on createdAt and must keep
  // their order.
  list[3].sort = 0;
  sort_for_listing(list);
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e.id);
  EXPECT_EQ(order, (std::vector<std::string>{"w", "x", "y", "z"}));
}

TEST(ServiceDataDebug, ShowsFieldsAndMasksPasswords) {
  ServiceData s;
  s.id = "m1";
  s.name = "MongoDB";
  s.service_type = ServiceType::Mongodb;
  s.version = "7.0";
  s.status = ServiceDataStatus::Active;
  s.metadata = Json{{"MONGODB_ADMIN_PASSWORD", "s3cret"}, {"MONGODB_PORT", 27017}};
  s.created_at = "c";
  s.updated_at = "u";
  std::string text = debug_string(s);
  EXPECT_EQ(text,
            "ServiceData { id: \"m1\", name: \"MongoDB\", service_type: Mongodb, version: \"7.0\", "
            "status: Active, sort: None, metadata: Some({\"MONGODB_ADMIN_PASSWORD\": \"********\", "
            "\"MONGODB_PORT\": 27017}), created_at: \"c\", updated_at: \"u\" }");
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

TEST(EnvironmentClone, CopiesMetadata) {
  Environment e;
  e.id = "e";
  e.metadata = Json{{"description", "d"}};
  // The original is changed after the copy is made; a copy that shared its metadata would show the
  // new text instead of d.
  Environment copy = e.clone();
  (*e.metadata)["description"] = "changed";
  EXPECT_EQ((*copy.metadata)["description"], "d");
}

}  // namespace
}  // namespace quoma
