// The Nginx run commands where no server is needed: refusals before anything runs, the
// status without a configuration path, and reading the configuration text.
#include <gtest/gtest.h>

#include "manager/server_guard.hpp"
#include "manager/services/server_registry.hpp"
#include "manager/services/service_neighbours.hpp"
#include "types/record_json.hpp"
#include "support/dispatch.hpp"
#include "support/stored_records.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::call_command;

class NginxCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  ServiceNeighbours saved = service_neighbours();
  fs::path program() const { return dir.path() / "services" / "nginx" / "1.22.1" / "sbin" / "nginx"; }

  void SetUp() override {
    service_neighbours().services_folder = [d = dir.path() / "services"]() -> Result<fs::path> { return d; };
    service_neighbours().envs_folder = [d = dir.path() / "envs"]() -> Result<fs::path> { return d; };
  }
  void TearDown() override { service_neighbours() = saved; }

  static Json record(const Json& metadata) {
    Json r = {{"id", "ng1"},         {"name", "Nginx"},      {"type", "nginx"},
              {"version", "1.22.1"}, {"status", "inactive"}, {"createdAt", "2024-01-01T00:00:00Z"},
              {"updatedAt", "2024-01-01T00:00:00Z"}};
    if (!metadata.is_null()) r["metadata"] = metadata;
    return r;
  }
  // The record is stored as passed, then the command runs on it.
  std::string call(const std::string& command, const Json& metadata) {
    test::store_record(dir.path() / "envs", "e1", record(metadata));
    return call_command(command, {{"environmentId", "e1"}, {"serviceData", record(metadata)}}).text;
  }
};

TEST_F(NginxCommands, RefusalsBeforeAnythingRuns) {
  const std::string conf = (dir.path() / "missing.conf").string();
  const std::string quoted_program = "\\\"" + program().string() + "\\\"";
  struct Case {
    const char* command;
    Json metadata;
    bool installed;
    std::string reply;
  };
  const std::vector<Case> cases{
      {"start_nginx_service", Json::object(), false,
       R"({"success":false,"message":"Nginx 可执行文件不存在","data":null})"},
      {"start_nginx_service", {{"NGINX_CONF", conf}}, true,
       R"({"success":false,"message":"Nginx 配置文件不存在: )" + conf + R"(","data":null})"},
      {"stop_nginx_service", Json::object(), false,
       R"({"success":false,"message":"停止 Nginx 服务失败: Nginx 可执行文件不存在: )" + quoted_program +
           R"(","data":null})"},
      {"restart_nginx_service", {{"NGINX_CONF", ""}}, true,
       R"({"success":false,"message":"重启 Nginx 服务失败: Nginx 配置文件不存在: ","data":null})"},
      {"get_nginx_service_status", {{"NGINX_CONF", 42}}, true,
       R"({"success":true,"message":"获取 Nginx 服务状态成功","data":{"status":"unknown"}})"},
      {"get_nginx_service_status", {{"NGINX_CONF", conf}}, true,
       R"({"success":true,"message":"获取 Nginx 服务状态成功","data":{"status":"stopped"}})"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path() / "services");
    if (c.installed) test::write_file(program(), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(call(c.command, c.metadata), c.reply) << c.command << " " << c.metadata.dump();
  }
}

TEST_F(NginxCommands, ConfigurationTextIsReadOnlyFromTheRecordsPath) {
  const fs::path conf = dir.path() / "nginx.conf";
  test::write_file(conf, "worker_processes  1;\n# 注释\n");
  EXPECT_EQ(call("get_nginx_config", {{"NGINX_CONF", conf.string()}}),
            R"({"success":true,"message":"读取配置文件成功","data":{"content":"worker_processes  1;\n# 注释\n"}})");
  EXPECT_EQ(call("get_nginx_config", {{"NGINX_CONF", ""}}),
            R"({"success":false,"message":"未配置 Nginx 配置文件路径","data":null})");
  EXPECT_EQ(call("get_nginx_config", nullptr), R"({"success":false,"message":"未配置 Nginx 配置文件路径","data":null})");
  const std::string missing = call("get_nginx_config", {{"NGINX_CONF", (dir.path() / "none.conf").string()}});
  EXPECT_TRUE(missing.starts_with(R"({"success":false,"message":"读取配置文件失败: )")) << missing;
  // The stored record's path, whatever the caller's copy names.
  test::store_record(dir.path() / "envs", "e1", record({{"NGINX_CONF", conf.string()}}));
  EXPECT_EQ(call_command("get_nginx_config", {{"environmentId", "e1"}, {"serviceData", record({{"NGINX_CONF", "/etc/shadow"}})}}).text,
            R"({"success":true,"message":"读取配置文件成功","data":{"content":"worker_processes  1;\n# 注释\n"}})");
}

// A record that is not stored (deleted, or its environment deleted) starts nothing and
// makes no folder; another type's record is refused before anything is read.
TEST_F(NginxCommands, RecordsTheStoreDoesNotHoldAreRefused) {
  test::write_file(program(), "#!/bin/sh\necho ran >>\"$0.calls\"\n");
  const fs::path conf = dir.path() / "nginx.conf";
  test::write_file(conf, "worker_processes  1;\n");
  const Json rec = record({{"NGINX_CONF", conf.string()}});
  for (const char* command : {"start_nginx_service", "stop_nginx_service", "restart_nginx_service"}) {
    auto r = call_command(command, {{"environmentId", "e1"}, {"serviceData", rec}});
    EXPECT_EQ(r.json["success"], false) << command;
    EXPECT_NE(r.json["message"].get<std::string>().find("环境不存在: e1"), std::string::npos) << r.text;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "envs")) << "no record folder made";
  EXPECT_FALSE(fs::exists(program().string() + ".calls")) << "nothing ran";
  Json mysql = rec;
  mysql["type"] = "mysql";
  EXPECT_EQ(call_command("start_nginx_service", {{"environmentId", "e1"}, {"serviceData", mysql}}).text,
            R"({"success":false,"message":"服务类型不符: 该操作只适用于 Nginx，收到的服务数据是 mysql","data":null})");
}


// A configuration file is one record's: another record naming it (or a link to it) is
// refused when it is set, naming the first; one stored naming it all the same is refused
// at its start and its restart, and nothing runs.
TEST_F(NginxCommands, AConfigurationAnotherRecordNamesIsRefused) {
  install_server_lifecycle();
  test::write_file(program(), "#!/bin/sh\necho ran >>\"$0.calls\"\n");
  const fs::path conf = dir.path() / "nginx.conf";
  test::write_file(conf, "worker_processes  1;\n");
  fs::create_symlink(conf, dir.path() / "link.conf");
  test::write_file(dir.path() / "own.conf", "worker_processes  1;\n");
  struct Case {
    const char* type;
    const char* version;
    const char* key;
    const char* owner;
  };
  for (const Case& c : {Case{"nginx", "1.22.1", "NGINX_CONF", "Nginx 1.22.1 (环境 e1)"},
                        Case{"mongodb", "7.0.15", "MONGODB_CONFIG", "MongoDB 7.0.15 (环境 e1)"}}) {
    SCOPED_TRACE(c.type);
    Json first = record({{c.key, conf.string()}});
    first["type"] = c.type;
    first["version"] = c.version;
    test::store_record(dir.path() / "envs", "e1", first);
    for (const char* named : {"nginx.conf", "link.conf", "own.conf"}) {
      Json second = first;
      second["id"] = "second";
      second["metadata"][c.key] = (dir.path() / named).string();
      auto after = page_read(second, std::type_identity<ServiceData>{});
      ASSERT_TRUE(after.ok());
      Status st = check_record_change("e2", nullptr, *after);
      if (std::string(named) == "own.conf") {
        EXPECT_TRUE(st.ok()) << st.error().full();
      } else {
        ASSERT_FALSE(st.ok()) << named;
        EXPECT_NE(st.error().message().find(std::string(c.owner) + " 的服务数据 Nginx (ID: ng1)"), std::string::npos)
            << st.error().message();
      }
    }
  }
  Json second = record({{"NGINX_CONF", conf.string()}});
  second["id"] = "second";
  test::store_record(dir.path() / "envs", "e2", second);
  auto r = call_command("start_nginx_service", {{"environmentId", "e2"}, {"serviceData", second}});
  EXPECT_EQ(r.json["success"], false) << r.text;
  EXPECT_NE(r.text.find("(环境 e1) 的服务数据 Nginx (ID: ng1) 使用，一个配置文件只能属于一条服务数据"), std::string::npos)
      << r.text;
  EXPECT_FALSE(fs::exists(program().string() + ".calls")) << "nothing ran";
  // A restart is refused before its stop: the reply says why, and not that a stop failed.
  const fs::path mongod = dir.path() / "services" / "mongodb" / "7.0.15" / "bin" / "mongod";
  test::write_file(mongod, "#!/bin/sh\necho ran >>\"$0.calls\"\n");
  fs::permissions(mongod, fs::perms::owner_all);
  Json mongo = record({{"MONGODB_CONFIG", conf.string()}});
  mongo.update({{"id", "second"}, {"type", "mongodb"}, {"version", "7.0.15"}});
  test::store_record(dir.path() / "envs", "e2", mongo);
  auto restarted = call_command("restart_mongodb_service", {{"environmentId", "e2"}, {"serviceData", mongo}});
  EXPECT_EQ(restarted.json["success"], false) << restarted.text;
  const std::string why = restarted.json["message"];
  EXPECT_EQ(why.rfind("重启失败: ", 0), 0u) << why;
  EXPECT_NE(why.find("(环境 e1) 的服务数据 "), std::string::npos) << why;
  EXPECT_EQ(why.find("停止"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(mongod.string() + ".calls")) << "nothing ran";
}

}  // namespace
}  // namespace quoma
