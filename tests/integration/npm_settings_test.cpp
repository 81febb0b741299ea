// set_npm_registry / set_npm_config_prefix through the dispatcher. The shell-profile and
// service-data managers are reached through the service hooks; here they record calls.
#include <gtest/gtest.h>

#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"

namespace quoma {
namespace {

struct Recorded {
  std::vector<std::pair<std::string, std::string>> exports;
  std::vector<std::string> metadata;  // "env/key=value"
};

class NpmSettings : public ::testing::Test {
 protected:
  Recorded rec;
  ServiceNeighbours saved = service_neighbours();
  void SetUp() override {
    auto& hooks = service_neighbours();
    hooks.add_export = [this](const std::string& name, const std::string& value) -> Status {
      if (value == "refuse") return Error("写入失败");
      rec.exports.emplace_back(name, value);
      return {};
    };
    hooks.set_metadata = [this](const std::string& env, const Json&, const std::string& key, const Json& value) -> Status {
      if (env.empty()) return Error("环境 ID 不能为空");
      rec.metadata.push_back(env + "/" + key + "=" + value.get<std::string>());
      return {};
    };
  }
  void TearDown() override { service_neighbours() = saved; }
};

const Json kServiceData = {{"id", "s1"}, {"name", "nodejs"}, {"type", "nodejs"}, {"version", "v20.19.1"},
                           {"status", "inactive"}, {"createdAt", "t"}, {"updatedAt", "t"}};

TEST_F(NpmSettings, BothSettingsStoreMetadataAndExport) {
  struct Case {
    const char* command;
    const char* key;
    const char* variable;
    const char* reply;
  };
  for (const auto& c : {Case{"set_npm_registry", "registry", "NPM_CONFIG_REGISTRY",
                             R"({"success":true,"message":"设置 Node.js 源成功","data":{"registry":"https://r.example/"}})"},
                        Case{"set_npm_config_prefix", "configPrefix", "NPM_CONFIG_PREFIX",
                             R"({"success":true,"message":"设置 Node.js 配置前缀成功","data":{"configPrefix":"https://r.example/"}})"}}) {
    rec = {};
    auto r = test::call_command(c.command, {{"environmentId", "e1"}, {"serviceData", kServiceData}, {c.key, "https://r.example/"}});
    EXPECT_EQ(r.text, c.reply);
    EXPECT_EQ(rec.exports, (std::vector<std::pair<std::string, std::string>>{{c.variable, "https://r.example/"}}));
    EXPECT_EQ(rec.metadata, std::vector<std::string>{std::string("e1/") + c.variable + "=https://r.example/"});
  }
}

TEST_F(NpmSettings, MetadataFailureDoesNotChangeTheReplyButExportFailureDoes) {
  auto ok = test::call_command("set_npm_registry", {{"environmentId", ""}, {"serviceData", kServiceData}, {"registry", "x"}});
  EXPECT_EQ(ok.json["success"], true);
  EXPECT_TRUE(rec.metadata.empty());
  EXPECT_EQ(rec.exports.size(), 1u);
  auto bad = test::call_command("set_npm_config_prefix",
                                {{"environmentId", "e1"}, {"serviceData", kServiceData}, {"configPrefix", "refuse"}});
  EXPECT_EQ(bad.text, R"({"success":false,"message":"设置 Node.js 配置前缀失败: 写入失败","data":null})");
  EXPECT_TRUE(test::call_command("set_npm_registry", {{"environmentId", "e1"}, {"registry", "x"}}).rejected);
}

}  // namespace
}  // namespace quoma
