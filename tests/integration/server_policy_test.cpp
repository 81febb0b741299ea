// The servers' policy where the engines answer differently: a stop that finds neither a
// server nor leftovers answers as the engine's row says, filled in for the record's place
// (the table test with real servers: tests/blackbox/server_policy.sh).
#include "manager/services/server_policy.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quoma::lifecycle {
namespace {

struct PolicyRow {
  ServiceType type;
  std::string answer;  // the failure's reason; empty: success
};

TEST(ServerPolicy, AStopWithNothingToStopAnswersAsItsEnginesRowSays) {
  test::TempDir dir;
  const auto conf = dir / "nginx.conf";
  const PolicyRow rows[] = {
      {ServiceType::Mysql, "MySQL 服务未运行"},
      {ServiceType::Mariadb, "MariaDB 服务未运行"},
      {ServiceType::Postgresql, ""},
      {ServiceType::Mongodb, ""},
      {ServiceType::Nginx, "没有找到使用配置文件 " + conf.string() + " 运行的 Nginx 主进程"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(to_string(row.type)));
    auto place = ServerPlace::of(row.type, {dir / "install", dir / "record", dir / "data", conf, dir / "nginx.pid"});
    ASSERT_TRUE(place) << place.error().message();
    auto answer = stop_answer(*place);
    if (row.answer.empty()) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(*answer, "");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message(), row.answer);
    }
  }
  // Every server type has its row.
  for (const auto& rule : server_rules()) EXPECT_NE(server_policy(rule.type), nullptr) << rule.display;
}

}  // namespace
}  // namespace quoma::lifecycle
