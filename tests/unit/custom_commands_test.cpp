// The custom-service commands over a data root and profiles of the test's own: the
// stored record's old entries out, new ones in, saved with the record, a line another
// active record needs kept, and a reply that says so only when the profiles took it.
#include "commands/services/custom_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

class CustomCommands : public test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    std::filesystem::create_directories(folders.envs / "e1");
    records = std::make_shared<Guarded<EnvServDataManager>>(EnvServDataManager(hooks));
    register_custom_commands_on(table, records);
    store("c1", Json::object());
  }
  // A custom record of e1 stored as `status` with `metadata`.
  Json store(const std::string& id, Json metadata, ServiceDataStatus status = ServiceDataStatus::Active) {
    ServiceData r;
    r.id = id;
    r.name = "Tool " + id;
    r.service_type = ServiceType::Custom;
    r.version = "1.0.0";
    r.status = status;
    r.metadata = std::move(metadata);
    r.created_at = r.updated_at = "t";
    auto saved = (*records->lock())->save_service_data("e1", r);
    EXPECT_TRUE(saved.ok() && saved->success);
    return to_page_json(r);
  }
  Json stored_metadata(const std::string& id) {
    return Json::parse(test::read_file(folders.envs / "e1/custom" / id / "service.json"))["metadata"];
  }
  Reply paths(Json old_paths, Json paths, const std::string& env = "e1") {
    return test::call(table, "update_custom_service_paths",
                      {{"environmentId", env}, {"serviceData", record}, {"oldPaths", old_paths}, {"paths", paths}});
  }
  Reply vars(Json old_vars, Json vars, const std::string& env = "e1") {
    return test::call(table, "update_custom_service_env_vars",
                      {{"environmentId", env}, {"serviceData", record}, {"oldEnvVars", old_vars}, {"envVars", vars}});
  }
  void deactivate(const Json& which) {
    ServiceData r = *page_read(which, std::type_identity<ServiceData>());
    auto done = (*records->lock())->deactive_service_data("e1", r);
    EXPECT_TRUE(done.ok() && done->success) << (done.ok() ? done->message : done.error().full());
  }
  CommandTable table;
  EnvServDataManager::Handle records;
  Json record = {{"id", "c1"},         {"name", "Tool c1"}, {"type", "custom"}, {"version", "1.0.0"},
                 {"status", "active"}, {"createdAt", "t"},  {"updatedAt", "t"}};
  static constexpr const char* kPathsOk = R"({"success":true,"message":"自定义服务路径配置更新成功","data":null})";
  static constexpr const char* kVarsOk = R"({"success":true,"message":"自定义服务环境变量配置更新成功","data":null})";
};

TEST_F(CustomCommands, ANewListReplacesTheStoredOneInTheProfilesAndTheRecord) {
  ASSERT_EQ(vars(Json::object(), {{"A", "1"}, {"KEEP", "k"}}).text, kVarsOk);
  // The old entries are the stored record's, whatever the caller says they were.
  ASSERT_EQ(vars({{"NOT_OURS", "1"}}, {{"B", "1"}, {"KEEP", "k"}}).text, kVarsOk);
  EXPECT_EQ(block_lines(), (std::vector<std::string>{"export B=\"1\"", "export KEEP=\"k\""}));
  EXPECT_NE(zshrc().find("export KEEP=\"k\"\n# END"), std::string::npos);
  EXPECT_EQ(stored_metadata("c1")["envVars"], (Json{{"B", "1"}, {"KEEP", "k"}}));

  ASSERT_EQ(paths(Json::array(), {"/a", "/b"}).text, kPathsOk);
  EXPECT_EQ(block_lines().back(), "export PATH=\"/b:/a:$PATH\"");
  ASSERT_EQ(paths(Json::array(), {"/a", "/c"}).text, kPathsOk);
  EXPECT_EQ(block_lines().back(), "export PATH=\"/c:/a:$PATH\"");
  EXPECT_EQ(stored_metadata("c1")["paths"], (Json{"/a", "/c"}));

  // An inactive record keeps its lists for its next activation and writes no line.
  record = store("c3", Json::object(), ServiceDataStatus::Inactive);
  const std::string bash = bashrc();
  ASSERT_EQ(paths(Json::array(), {"/later"}).text, kPathsOk);
  EXPECT_EQ(bashrc(), bash);
  EXPECT_EQ(stored_metadata("c3")["paths"], Json{"/later"});
}

// Two active records sharing a folder and a variable: one record's update or
// deactivation keeps what the other still needs.
TEST_F(CustomCommands, ALineAnotherActiveRecordNeedsStays) {
  const Json other = store("c2", {{"paths", {"/opt/shared"}}, {"envVars", {{"SHARED", "x"}, {"MINE", "o"}}}});
  ServiceData c2 = *page_read(other, std::type_identity<ServiceData>());
  ASSERT_TRUE((*records->lock())->active_service_data("e1", c2).ok());
  ASSERT_EQ(paths(Json::array(), {"/opt/shared", "/opt/c1"}).text, kPathsOk);
  ASSERT_EQ(vars(Json::object(), {{"SHARED", "x"}, {"C1", "1"}, {"MINE", "c1"}}).text, kVarsOk);

  ASSERT_EQ(paths({"/opt/shared", "/opt/c1"}, {"/opt/c1"}).text, kPathsOk);
  ASSERT_EQ(vars(Json::object(), {{"C1", "1"}}).text, kVarsOk);
  // MINE was c1's value last: c2's own comes back.
  EXPECT_THAT(block_lines(), ::testing::UnorderedElementsAre("export SHARED=\"x\"", "export C1=\"1\"", "export MINE=\"o\"",
                                                            "export PATH=\"/opt/c1:/opt/shared:$PATH\""));

  ASSERT_EQ(vars(Json::object(), {{"SHARED", "x"}}).text, kVarsOk);
  ASSERT_EQ(paths(Json::array(), {"/opt/shared"}).text, kPathsOk);
  deactivate(record);
  EXPECT_THAT(block_lines(), ::testing::UnorderedElementsAre("export SHARED=\"x\"", "export MINE=\"o\"",
                                                            "export PATH=\"/opt/shared:$PATH\""));
  EXPECT_EQ(zshrc().substr(zshrc().find("# BEGIN")), bashrc().substr(bashrc().find("# BEGIN")));
}

// A call for an environment or record that is not stored changes nothing, not even the
// lines its old lists name.
TEST_F(CustomCommands, ARecordThatIsNotStoredIsRefused) {
  const Json other = store("c2", {{"paths", {"/opt/c2"}}, {"envVars", {{"C2", "x"}}}});
  ServiceData c2 = *page_read(other, std::type_identity<ServiceData>());
  ASSERT_TRUE((*records->lock())->active_service_data("e1", c2).ok());
  const std::string bash = bashrc(), zsh = zshrc(), files = tree();
  struct Case {
    std::string env, id;
  };
  for (const auto& c : std::vector<Case>{{"no-such-env", "c1"}, {"e1", "ghost"}}) {
    record["id"] = c.id;
    for (const Reply& r : {paths({"/opt/c2"}, {"/x"}, c.env), vars({{"C2", "x"}}, {{"X", "1"}}, c.env)}) {
      auto reply = Json::parse(r.text);
      EXPECT_FALSE(reply["success"].get<bool>()) << c.env << " " << c.id << ": " << r.text;
    }
  }
  EXPECT_EQ(bashrc(), bash);
  EXPECT_EQ(zshrc(), zsh);
  EXPECT_EQ(tree(), files);
}

// A damaged block or a broken lock leaves the profiles and the record without the change:
// the reply says so, naming the cause.
TEST_F(CustomCommands, ProfileFailuresAndABrokenLockAnswerFailure) {
  const auto message = [](const Reply& r) {
    auto reply = Json::parse(r.text);
    EXPECT_FALSE(reply["success"].get<bool>()) << r.text;
    return reply["message"].get<std::string>();
  };
  const std::string damaged = "# END Quoma Environment Block\n# BEGIN Quoma Environment Block\n";
  test::write_file(home / ".bashrc", damaged);
  const std::string zsh_before = zshrc();
  EXPECT_THAT(message(vars(Json::object(), {{"A", "1"}, {"B", "2"}})),
              ::testing::AllOf(::testing::StartsWith("更新自定义服务环境变量配置失败: "),
                               ::testing::HasSubstr("环境变量块损坏"), ::testing::HasSubstr(".bashrc")));
  EXPECT_THAT(message(paths(Json::array(), {"/a"})),
              ::testing::AllOf(::testing::StartsWith("更新自定义服务路径配置失败: "),
                               ::testing::HasSubstr("环境变量块损坏")));
  EXPECT_EQ(bashrc(), damaged);
  EXPECT_EQ(zshrc(), zsh_before);
  EXPECT_EQ(stored_metadata("c1"), Json::object());

  test::write_file(home / ".bashrc", "");
  ASSERT_EQ(vars(Json::object(), {{"KEEP", "k"}}).text, kVarsOk);
  const std::string before = zshrc();
  shell->poison();
  EXPECT_THAT(message(vars(Json::object(), {{"B", "2"}})),
              ::testing::StartsWith("更新自定义服务环境变量配置失败: 获取 Shell 管理器锁失败"));
  EXPECT_THAT(message(paths(Json::array(), {"/b"})),
              ::testing::StartsWith("更新自定义服务路径配置失败: 获取 Shell 管理器锁失败"));
  EXPECT_EQ(zshrc(), before);
  EXPECT_EQ(stored_metadata("c1"), (Json{{"envVars", {{"KEEP", "k"}}}}));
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
      {{{"NEW", "2"}, {"1BAD", "x"}}, "设置自定义环境变量 1BAD 失败: 无效的环境变量名: \"1BAD\""},
      {{{"MY-VAR", "x"}}, "设置自定义环境变量 MY-VAR 失败: 无效的环境变量名: \"MY-VAR\""},
      {{{"A B", "x"}}, "设置自定义环境变量 A B 失败: 无效的环境变量名: \"A B\""},
      {{{"$(id)", "x"}}, "设置自定义环境变量 $(id) 失败: 无效的环境变量名: \"$(id)\""},
      {{{"OK", "line\nbreak"}}, "设置自定义环境变量 OK 失败: 环境变量 OK 的值不能包含回车、换行或空字符"},
  };
  for (const auto& c : cases) {
    auto r = vars(Json::object(), c.vars);
    EXPECT_EQ(Json::parse(r.text),
              (Json{{"success", false}, {"message", "更新自定义服务环境变量配置失败: " + c.message}, {"data", nullptr}}))
        << r.text;
    EXPECT_EQ(bashrc(), bash) << c.vars.dump();
    EXPECT_EQ(zshrc(), zsh) << c.vars.dump();
    EXPECT_EQ(stored_metadata("c1")["envVars"], (Json{{"OLD", "1"}}));
  }
  // A stored name that could never have been written (the store refuses it now; a file
  // written by hand) is no obstacle to replacing it.
  const fs::path file = folders.envs / "e1/custom/c1/service.json";
  Json on_disk = Json::parse(test::read_file(file));
  on_disk["metadata"]["envVars"] = {{"OLD", "1"}, {"MY-VAR", "x"}};
  test::write_file(file, on_disk.dump());
  EXPECT_EQ(vars(Json::object(), {{"MY_VAR", "x"}}).text, kVarsOk);
  EXPECT_EQ(block_lines(), std::vector<std::string>{"export MY_VAR=\"x\""});
}

// One rewrite of each profile: a folder refused after others were already taken out or put
// in leaves both profiles exactly as they were.
TEST_F(CustomCommands, AFolderRefusedMidwayLeavesTheProfilesAsTheyWere) {
  ASSERT_EQ(paths(Json::array(), {"/old", "/keep"}).text, kPathsOk);
  const std::string bash = bashrc(), zsh = zshrc();
  auto r = paths(Json::array(), {"/a", "/bad\nfolder", "/c"});
  EXPECT_THAT(Json::parse(r.text)["message"].get<std::string>(),
              ::testing::AllOf(::testing::StartsWith("更新自定义服务路径配置失败: "),
                               ::testing::HasSubstr("路径不能包含回车、换行或空字符: \"/bad\\x0Afolder\"")));
  EXPECT_EQ(bashrc(), bash);
  EXPECT_EQ(zshrc(), zsh);
  ASSERT_EQ(paths(Json::array(), {"/keep", "/a", "/c"}).text, kPathsOk);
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
