// set_npm_registry / set_npm_config_prefix and the Node.js activation through the
// dispatcher. The service-data manager's metadata store is reached through a hook that
// records here; the shell profiles are the real ones in a temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "manager/services/nodejs/nodejs.hpp"
#include "manager/shell_manager.hpp"
#include "support/temp_dir.hpp"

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
    hooks.set_metadata = [this](const std::string& env, const ServiceData&, const std::string& key,
                                const Json& value) -> Status {
      if (env.empty()) return Error("环境 ID 不能为空");
      rec.metadata.push_back(env + "/" + key + "=" + value.get<std::string>());
      return {};
    };
  }
  void TearDown() override { service_neighbours() = saved; }
};

const Json kNodeRecord = {{"id", "s1"}, {"name", "nodejs"}, {"type", "nodejs"}, {"version", "v20.19.1"},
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
    auto r = test::call_command(c.command, {{"environmentId", "e1"}, {"serviceData", kNodeRecord}, {c.key, "https://r.example/"}});
    EXPECT_EQ(r.text, c.reply);
    EXPECT_EQ(rec.exports, (std::vector<std::pair<std::string, std::string>>{{c.variable, "https://r.example/"}}));
    EXPECT_EQ(rec.metadata, std::vector<std::string>{std::string("e1/") + c.variable + "=https://r.example/"});
  }
}

// A record that cannot be stored answers failure and exports nothing; so does an export
// that fails.
TEST_F(NpmSettings, ARefusedRecordOrAFailedExportFailsTheCommand) {
  auto refused = test::call_command("set_npm_registry", {{"environmentId", ""}, {"serviceData", kNodeRecord}, {"registry", "x"}});
  EXPECT_EQ(refused.text, R"({"success":false,"message":"设置 Node.js 源失败: 环境 ID 不能为空","data":null})");
  EXPECT_TRUE(rec.metadata.empty());
  EXPECT_TRUE(rec.exports.empty());
  auto bad = test::call_command("set_npm_config_prefix",
                                {{"environmentId", "e1"}, {"serviceData", kNodeRecord}, {"configPrefix", "refuse"}});
  EXPECT_EQ(bad.text, R"({"success":false,"message":"设置 Node.js 配置前缀失败: 写入失败","data":null})");
  EXPECT_TRUE(test::call_command("set_npm_registry", {{"environmentId", "e1"}, {"registry", "x"}}).rejected);
}

// A shell manager of the temporary home writes both of its profiles; the services folder
// is that home's default data root.
TEST(NodejsProfiles, RegistryExportAndActivationReachBothProfiles) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  std::vector<std::string> metadata;
  ServiceNeighbours saved = service_neighbours();
  auto shell = ShellManager::create(home.path());
  ASSERT_TRUE(shell);
  service_neighbours().add_export = [&](const std::string& n, const std::string& v) { return shell->add_export(n, v); };
  service_neighbours().add_path = [&](const std::string& p) { return shell->add_path(p); };
  service_neighbours().services_folder = [&]() -> Result<std::filesystem::path> {
    return home.path() / ".quoma" / "services";
  };
  service_neighbours().set_metadata = [&](const std::string& id, const ServiceData& sd, const std::string& key,
                                          const Json& value) -> Status {
    metadata.push_back(id + "/" + sd.version + "/" + key + "=" + value.dump());
    return {};
  };
  auto r = test::call_command("set_npm_registry",
                              {{"environmentId", "e1"}, {"serviceData", kNodeRecord}, {"registry", "https://r.example/"}});
  EXPECT_EQ(r.json["success"], true) << r.text;
  EXPECT_EQ(metadata, std::vector<std::string>{"e1/v20.19.1/NPM_CONFIG_REGISTRY=\"https://r.example/\""});

  ServiceData record;
  record.version = "v20.19.1";
  EXPECT_EQ(global_nodejs_service()->activate_service(record).error().message(), "Node.js v20.19.1 未安装");
  auto bin = home.path() / ".quoma/services/nodejs/v20.19.1/bin";
  std::filesystem::create_directories(bin);
  test::write_file(bin / "node", "#!/bin/sh\n");
  EXPECT_TRUE(global_nodejs_service()->activate_service(record));
  for (const char* profile : {".bashrc", ".zshrc"}) {
    const std::string text = test::read_file(home.path() / profile);
    EXPECT_NE(text.find("export NPM_CONFIG_REGISTRY=\"https://r.example/\""), std::string::npos) << profile << text;
    EXPECT_NE(text.find("export PATH=\"" + bin.string()), std::string::npos) << profile << text;
  }
  service_neighbours() = saved;
}

}  // namespace
}  // namespace quoma
