// MySQL and MariaDB settings and run-control answers that need no server: metadata
// stored through a real service-data manager, failed saves, rejected ports, and the
// record's folder checked before anything runs.
#include <gtest/gtest.h>

#include "manager/env_serv_data_manager.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::call_command;

Json service_data(const std::string& type, const std::string& version, Json metadata = nullptr) {
  Json r = {{"id", "s1"}, {"name", type}, {"type", type}, {"version", version},
            {"status", "active"}, {"createdAt", "t"}, {"updatedAt", "t"}};
  if (!metadata.is_null()) r["metadata"] = std::move(metadata);
  return r;
}

class MysqlSettings : public ::testing::Test {
 protected:
  test::TempDir root;
  ServiceNeighbours saved = service_neighbours();
  std::shared_ptr<EnvServDataManager> manager;

  void SetUp() override {
    manager = std::make_shared<EnvServDataManager>(
        fixed_manager_hooks({root / "envs", root / "services"}, ShellManager::Handle{}));
    auto& hooks = service_neighbours();
    hooks.services_folder = [this]() -> Result<fs::path> { return root / "services"; };
    hooks.envs_folder = [this]() -> Result<fs::path> { return root / "envs"; };
    hooks.set_metadata = [this](const std::string& env, const ServiceData& record, const std::string& key,
                                const Json& value) -> Status {
      ServiceData copy = record;
      auto saved = manager->set_metadata(env, copy, key, value);
      if (!saved) return std::move(saved).error();
      if (!saved->success) return Error(saved->message);
      return {};
    };
  }
  void TearDown() override { service_neighbours() = saved; }
  Json stored(const std::string& env, const std::string& type, const std::string& version) {
    return Json::parse(test::read_file(root / "envs" / env / type / version / "service.json"));
  }
};

TEST_F(MysqlSettings, EachSetterStoresItsKeyOfItsEngine) {
  struct Case {
    const char* command;
    const char* type;
    const char* argument;
    Json value;
    const char* key;
    const char* message;
  };
  for (const auto& c : {
           Case{"set_mysql_port", "mysql", "port", 3307, "MYSQL_PORT", "设置端口成功"},
           Case{"set_mysql_data_path", "mysql", "dataPath", "", "MYSQL_DATA", "设置数据目录成功"},
           Case{"set_mariadb_log_path", "mariadb", "logPath", "/l o g", "MARIADB_LOG", "设置日志目录成功"},
       }) {
    Json record = service_data(c.type, "v1", Json{{"MYSQL_DATA", "/keep"}});
    auto r = call_command(c.command, {{"environmentId", "e1"}, {"serviceData", record}, {c.argument, c.value}});
    EXPECT_EQ(r.text, std::string(R"({"success":true,"message":")") + c.message + R"(","data":null})");
    Json file = stored("e1", c.type, "v1");
    EXPECT_EQ(file["metadata"][c.key], c.value) << c.command;
    EXPECT_EQ(file["metadata"]["MYSQL_DATA"], c.key == std::string("MYSQL_DATA") ? c.value : Json("/keep"));
    // The caller's unchanged copy is answered, not the stored record.
    auto config = call_command(std::string("get_") + c.type + "_config", {{"environmentId", "e1"}, {"serviceData", record}});
    EXPECT_EQ(config.text, R"({"success":true,"message":"获取配置成功","data":{"MYSQL_DATA":"/keep"}})");
  }
  EXPECT_EQ(call_command("get_mysql_config", {{"environmentId", ""}, {"serviceData", service_data("mysql", "v1")}}).text,
            R"({"success":true,"message":"获取配置成功","data":null})");
}

TEST_F(MysqlSettings, FailedOrRefusedSavesAreFailures) {
  // A file where the record's folder belongs: the save fails.
  fs::create_directories(root / "envs" / "e1");
  test::write_file(root / "envs" / "e1" / "mysql", "not a folder");
  auto r = call_command("set_mysql_port", {{"environmentId", "e1"}, {"serviceData", service_data("mysql", "v1")}, {"port", 1}});
  EXPECT_EQ(r.json["success"], false);
  EXPECT_EQ(r.json["message"].get<std::string>().rfind("设置端口失败: ", 0), 0u) << r.text;
  auto empty = call_command("set_mysql_data_path",
                            {{"environmentId", ""}, {"serviceData", service_data("mysql", "v1")}, {"dataPath", "/d"}});
  EXPECT_EQ(empty.text, R"({"success":false,"message":"设置数据目录失败: 当前未选择环境，无法设置 metadata","data":null})");
  EXPECT_FALSE(fs::exists(root / "envs" / "mysql"));
  for (const Json& port : {Json("3307"), Json(70000), Json(-1), Json(3307.5)}) {
    auto rejected = call_command("set_mariadb_port", {{"environmentId", "e2"}, {"serviceData", service_data("mariadb", "v1")}, {"port", port}});
    EXPECT_TRUE(rejected.rejected) << port;
  }
  EXPECT_FALSE(fs::exists(root / "envs" / "e2"));
}

TEST_F(MysqlSettings, RunControlChecksTheRecordBeforeAnythingRuns) {
  const Json record = service_data("mariadb", "10.11.6");
  EXPECT_EQ(call_command("start_mariadb_service", {{"environmentId", "e1"}, {"serviceData", record}}).text,
            R"({"success":false,"message":"mysqld 可执行文件不存在","data":null})");
  EXPECT_FALSE(fs::exists(root / "envs" / "e1"));
  EXPECT_EQ(call_command("get_mariadb_service_status", {{"environmentId", "e1"}, {"serviceData", record}}).text,
            R"({"success":true,"message":"获取状态成功","data":{"isRunning":false}})");
  EXPECT_EQ(call_command("stop_mysql_service", {{"environmentId", "e1"}, {"serviceData", service_data("mysql", "8.0.35")}}).text,
            R"({"success":false,"message":"停止失败: MySQL 服务未运行","data":null})");
  for (const char* env : {"", "..", "a/b"}) {
    auto r = call_command("get_mysql_service_status", {{"environmentId", env}, {"serviceData", record}});
    EXPECT_EQ(r.json["success"], false) << env;
    EXPECT_EQ(r.json["message"].get<std::string>().rfind("获取状态失败: ", 0), 0u) << r.text;
  }
  EXPECT_TRUE(call_command("start_mysql_service", {{"environmentId", "e1"}}).rejected);
}

}  // namespace
}  // namespace quoma
