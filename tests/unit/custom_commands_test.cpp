// The custom-service commands over profiles of the test's own: old entries out, new ones
// in, and a reply that says so only when the profiles took the change.
#include "commands/services/custom_commands.hpp"

#include <gtest/gtest.h>

#include "manager_fixture.hpp"

namespace quoma {
namespace {

class CustomCommands : public test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    register_custom_commands_on(table, shell);
  }
  Reply paths(Json old_paths, Json paths) {
    return test::call(table, "update_custom_service_paths",
                      {{"environmentId", "e1"}, {"serviceData", record}, {"oldPaths", old_paths}, {"paths", paths}});
  }
  Reply vars(Json old_vars, Json vars) {
    return test::call(table, "update_custom_service_env_vars",
                      {{"environmentId", "e1"}, {"serviceData", record}, {"oldEnvVars", old_vars}, {"envVars", vars}});
  }
  CommandTable table;
  const Json record = {{"id", "c1"},         {"name", "Tool"},      {"type", "custom"}, {"version", "1.0.0"},
                       {"status", "active"}, {"createdAt", "t"},    {"updatedAt", "t"}};
  static constexpr const char* kPathsOk = R"({"success":true,"message":"自定义服务路径配置更新成功","data":null})";
  static constexpr const char* kVarsOk = R"({"success":true,"message":"自定义服务环境变量配置更新成功","data":null})";
};

TEST_F(CustomCommands, RenamingAVariableReplacesItsLineInBothProfiles) {
  ASSERT_EQ(vars(Json::object(), {{"A", "1"}, {"KEEP", "k"}}).text, kVarsOk);
  ASSERT_EQ(vars({{"A", "1"}}, {{"B", "1"}}).text, kVarsOk);
  EXPECT_EQ(block_lines(), (std::vector<std::string>{"export KEEP=\"k\"", "export B=\"1\""}));
  EXPECT_NE(zshrc().find("export B=\"1\"\n# END"), std::string::npos);
}

TEST_F(CustomCommands, AFolderInBothListsMovesToTheFront) {
  ASSERT_EQ(paths(Json::array(), {"/a", "/b"}).text, kPathsOk);
  EXPECT_EQ(block_lines(), std::vector<std::string>{"export PATH=\"/b:/a:$PATH\""});
  ASSERT_EQ(paths({"/a"}, {"/a"}).text, kPathsOk);
  EXPECT_EQ(block_lines(), std::vector<std::string>{"export PATH=\"/a:/b:$PATH\""});
}

// A damaged block or a broken lock leaves the profiles without the change: the reply says so,
// with the cause, after every entry was tried.
TEST_F(CustomCommands, ProfileFailuresAndABrokenLockAnswerFailure) {
  const auto failed = [](const Reply& r) { return Json::parse(r.text); };
  const std::string damaged = "# END Quoma Environment Block\n# BEGIN Quoma Environment Block\n";
  test::write_file(home / ".bashrc", damaged);
  const std::string zsh_before = zshrc();
  EXPECT_EQ(failed(vars({{"OLD", "0"}}, {{"A", "1"}, {"B", "2"}})),
            (Json{{"success", false}, {"message", "更新自定义服务环境变量配置失败: 环境变量块损坏"}, {"data", nullptr}}));
  EXPECT_EQ(failed(paths({"/old"}, {"/a"})),
            (Json{{"success", false}, {"message", "更新自定义服务路径配置失败: 环境变量块损坏"}, {"data", nullptr}}));
  EXPECT_EQ(bashrc(), damaged);
  EXPECT_EQ(zshrc(), zsh_before);

  test::write_file(home / ".bashrc", "");
  ASSERT_EQ(vars(Json::object(), {{"KEEP", "k"}}).text, kVarsOk);
  const std::string before = zshrc();
  shell->poison();
  EXPECT_EQ(failed(vars(Json::object(), {{"B", "2"}})),
            (Json{{"success", false},
                  {"message", "更新自定义服务环境变量配置失败: 获取 Shell 管理器锁失败，无法同步环境变量到终端配置"},
                  {"data", nullptr}}));
  EXPECT_EQ(failed(paths(Json::array(), {"/b"})),
            (Json{{"success", false},
                  {"message", "更新自定义服务路径配置失败: 获取 Shell 管理器锁失败，无法同步路径到终端配置"},
                  {"data", nullptr}}));
  EXPECT_EQ(zshrc(), before);
}

// A variable that cannot be written fails the update before the old lines go.
TEST_F(CustomCommands, InvalidNewVariablesFailBeforeAnythingIsWritten) {
  ASSERT_EQ(vars(Json::object(), {{"OLD", "1"}}).text, kVarsOk);
  const std::string bash = bashrc(), zsh = zshrc();
  struct Case {
    Json vars;
    std::string message;
  };
  const std::vector<Case> cases{
      {{{"NEW", "2"}, {"1BAD", "x"}}, "无效的环境变量名: \"1BAD\""},
      {{{"MY-VAR", "x"}}, "无效的环境变量名: \"MY-VAR\""},
      {{{"A B", "x"}}, "无效的环境变量名: \"A B\""},
      {{{"$(id)", "x"}}, "无效的环境变量名: \"$(id)\""},
      {{{"", "x"}}, "无效的环境变量名: \"\""},
      {{{"OK", "line\nbreak"}}, "环境变量 OK 的值不能包含回车、换行或空字符"},
  };
  for (const auto& c : cases) {
    auto r = vars({{"OLD", "1"}}, c.vars);
    EXPECT_EQ(Json::parse(r.text),
              (Json{{"success", false}, {"message", "更新自定义服务环境变量配置失败: " + c.message}, {"data", nullptr}}))
        << r.text;
    EXPECT_EQ(bashrc(), bash) << c.vars.dump();
    EXPECT_EQ(zshrc(), zsh) << c.vars.dump();
  }
  // An old name that could never have been written is no obstacle to replacing it.
  EXPECT_EQ(vars({{"OLD", "1"}, {"MY-VAR", "x"}}, {{"MY_VAR", "x"}}).text, kVarsOk);
  EXPECT_EQ(block_lines(), std::vector<std::string>{"export MY_VAR=\"x\""});
}

// One rewrite of each profile: a folder refused after others were already taken out or put
// in leaves both profiles exactly as they were.
TEST_F(CustomCommands, AFolderRefusedMidwayLeavesTheProfilesAsTheyWere) {
  ASSERT_EQ(paths(Json::array(), {"/old", "/keep"}).text, kPathsOk);
  const std::string bash = bashrc(), zsh = zshrc();
  auto r = paths({"/old"}, {"/a", "/bad\nfolder", "/c"});
  EXPECT_EQ(Json::parse(r.text),
            (Json{{"success", false},
                  {"message", "更新自定义服务路径配置失败: 路径不能包含回车、换行或空字符: \"/bad\\x0Afolder\""},
                  {"data", nullptr}}))
      << r.text;
  EXPECT_EQ(bashrc(), bash);
  EXPECT_EQ(zshrc(), zsh);
  ASSERT_EQ(paths({"/old"}, {"/a", "/c"}).text, kPathsOk);
  EXPECT_EQ(block_lines(), std::vector<std::string>{"export PATH=\"/c:/a:/keep:$PATH\""});
}

TEST_F(CustomCommands, ArgumentsOfTheWrongTypeAreRejected) {
  auto r = vars(5, Json::object());
  EXPECT_TRUE(r.rejected);
  EXPECT_EQ(r.text.rfind("invalid args `oldEnvVars` for command `update_custom_service_env_vars`: ", 0), 0u) << r.text;
  r = vars(Json::object(), {{"A", 1}});
  EXPECT_EQ(r.text,
            "invalid args `envVars` for command `update_custom_service_env_vars`: invalid type: integer `1`, "
            "expected a string");
  r = test::call(table, "update_custom_service_paths", {{"environmentId", "e1"}, {"serviceData", record}, {"paths", {"/a"}}});
  EXPECT_EQ(r.text,
            "invalid args `oldPaths` for command `update_custom_service_paths`: command update_custom_service_paths "
            "missing required key oldPaths");
}

}  // namespace
}  // namespace quoma
