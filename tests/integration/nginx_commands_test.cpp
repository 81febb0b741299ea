// The Nginx run commands where no server is needed: refusals before anything runs, the
// status without a configuration path, and reading the configuration text.
#include <gtest/gtest.h>

#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"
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

  std::string call(const std::string& command, const Json& metadata) {
    Json record = {{"id", "ng1"},           {"name", "Nginx"},   {"type", "nginx"},
                   {"version", "1.22.1"},   {"status", "inactive"}, {"createdAt", "2024-01-01T00:00:00Z"},
                   {"updatedAt", "2024-01-01T00:00:00Z"}};
    if (!metadata.is_null()) record["metadata"] = metadata;
    return call_command(command, {{"environmentId", "e1"}, {"serviceData", record}}).text;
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
}

}  // namespace
}  // namespace quoma
