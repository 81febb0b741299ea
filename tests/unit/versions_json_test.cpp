/*
 * Checks the version lists of seven services from one table of cases. Each case holds a callable
 * that builds the service's list, the keys expected in its entries and, for some, the exact text
 * of the first entry. The single test walks the table, checking first the list's shape, then the
 * keys, then the first entry.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/nginx/nginx.hpp"
#include "manager/services/nodejs/nodejs.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/python/python.hpp"

namespace quoma {
namespace {

// The page reads each service's version objects with the keys in the order it was
// written against; the order is part of the reply.
struct VersionsCase {
  const char* service;
  std::function<OrderedJson()> versions;
  std::vector<std::string> keys;
  // Left empty to skip the first-entry check, as the mysql and mariadb cases do.
  std::string first;
};

TEST(VersionsJson, EachServiceKeepsItsKeyOrderAndListOrder) {
  const std::vector<VersionsCase> cases{
      {"python", [] { return PythonService().versions_json(); }, {"version", "date"}, R"({"version":"3.12.0","date":"2023-10-02"})"},
      {"postgresql", [] { return PostgresqlService().versions_json(); }, {"version", "date"}, R"({"version":"16.2","date":"2024-02-08"})"},
      {"mysql", [] { return global_mysql_service()->versions_json(); }, {"version", "date"}, ""},
      {"mariadb", [] { return global_mariadb_service()->versions_json(); }, {"version", "date"}, ""},
      {"mongodb", [] { return MongodbService().versions_json(); }, {"date", "version"}, R"({"date":"2024-10-01","version":"8.2.1"})"},
      {"nginx", [] { return NginxService().versions_json(); }, {"date", "stable", "version"}, R"({"date":"2024-09-03","stable":true,"version":"1.26.2"})"},
      {"nodejs", [] { return NodejsService().versions_json(); }, {"version", "lts", "date"}, R"({"version":"v14.21.3","lts":true,"date":"2023-02-16"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const OrderedJson list = c.versions();
    ASSERT_TRUE(list.is_array());
    // Without this an empty list would pass the key loop unchecked, and front() below needs an
    // element.
    ASSERT_FALSE(list.empty());
    for (const auto& item : list) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : item.items()) keys.push_back(key);
      // Comparing vectors makes a missing, extra or reordered key fail: date, version does not
      // equal version, date.
      EXPECT_EQ(keys, c.keys) << item.dump();
    }
    if (!c.first.empty()) {
      // Compares serialized text, so values, key order and a bare true instead of a quoted one all
      // count.
      EXPECT_EQ(list.front().dump(), c.first);
    }
  }
}

}  // namespace
}  // namespace quoma
