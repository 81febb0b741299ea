// After a data-root move, new terminals use the new root: the shell profiles' block lines
// that the active records wrote are made to name it, through the real commands in harness
// processes and read back by a real interactive bash.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "manager/app_config.hpp"
#include "manager/shell_block.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

class MoveAndTerminals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(call("get_app_config")["success"], true);
    // Node.js as its archive lays it out, and a custom tool kept inside the data root.
    for (const auto& [version, text] : {std::pair{"v20.19.1", "node 20"}, std::pair{"v18.20.4", "node 18"}}) {
      program(old_root / "services/nodejs" / version / "bin/node", text);
    }
    program(old_root / "envs/e1/custom/c1/bin/mytool", "my tool");
  }

  Json call(const std::string& command, const Json& args = Json::object()) {
    ProcessOptions o;
    o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", command, args.dump()};
    o.env_set = {{"HOME", home.path().string()}, {"XDG_RUNTIME_DIR", (home / "run").string()}};
    o.timeout = std::chrono::seconds(120);
    auto r = run_process(o);
    EXPECT_TRUE(r.ok() && r->exit_code == 0) << command << ": " << (r.ok() ? r->err : r.error().full());
    if (!r.ok() || r->out.empty()) return Json::object();
    return Json::parse(r->out.substr(0, r->out.find('\n')));
  }

  // An interactive bash of the test's home: what a new terminal sees.
  std::string terminal(const std::string& script) {
    ProcessOptions o;
    o.argv = {"bash", "-ic", script};
    o.cwd = home.path().string();
    o.env_set = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
    o.env_unset = {"BASH_ENV", "ENV"};
    o.timeout = std::chrono::seconds(30);
    auto r = run_process(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->out : "";
  }

  static void program(const fs::path& path, const std::string& says) {
    test::write_file(path, "#!/bin/sh\necho '" + says + "'\n");
    fs::permissions(path, fs::perms(0755));
  }

  void environment(const std::string& id, bool active) {
    const Json env = {{"environment", {{"id", id}, {"name", id}, {"status", "inactive"}, {"createdAt", "t"}, {"updatedAt", "t"}}}};
    ASSERT_EQ(call("create_environment", env)["success"], true);
    if (active) {
      ASSERT_EQ(call("activate_environment", env)["success"], true);
    }
  }

  // A record created, given `metadata`, saved and activated; the stored record.
  Json activated(const std::string& env, const std::string& id, const std::string& type, const std::string& version,
                 const Json& metadata = nullptr) {
    Json record = call("create_service_data", {{"environmentId", env},
                                              {"request", {{"id", id}, {"name", id}, {"type", type}, {"version", version}}}})
                      ["data"]["serviceData"];
    if (!metadata.is_null()) {
      record["metadata"] = metadata;
      EXPECT_EQ(call("save_service_data", {{"environmentId", env}, {"serviceData", record}})["success"], true);
    }
    Json reply = call("active_service_data", {{"environmentId", env}, {"serviceData", record}});
    EXPECT_EQ(reply["success"], true) << reply.dump();
    record["status"] = "active";
    return record;
  }

  Json move_to(const fs::path& root) {
    Json config = call("get_app_config")["data"]["appConfig"];
    config["quomaFolder"] = root.string();
    return call("set_app_config", {{"appConfig", config}});
  }

  std::string block_of(const char* profile) {
    std::string out;
    bool in_block = false;
    for (const auto& line : shell_block::split_lines(test::read_file(home / profile))) {
      auto kind = shell_block::classify(line);
      if (kind == shell_block::LineKind::Begin) in_block = true;
      if (in_block && kind == shell_block::LineKind::Ordinary) out += line + "\n";
      if (kind == shell_block::LineKind::End) in_block = false;
    }
    return out;
  }

  test::TempDir home;
  const fs::path old_root = home / ".quoma", new_root = home / "new-root";
};

TEST_F(MoveAndTerminals, ANewTerminalRunsTheNewRootsProgramsAndDeactivationLeavesNoTrace) {
  environment("e2", true);
  activated("e2", "n18", "nodejs", "v18.20.4");  // active, but its environment is no longer
  environment("e1", true);
  // npm's prefix as set_npm_config_prefix keeps it: a folder of the install.
  const std::string prefix = (old_root / "services/nodejs/v20.19.1/global").string();
  const Json node = activated("e1", "n1", "nodejs", "v20.19.1",
                              {{"NODE_PATH", ""}, {"NPM_CONFIG_PREFIX", prefix}, {"NPM_CONFIG_REGISTRY", ""}});
  const std::string tool = (old_root / "envs/e1/custom/c1").string();
  const Json custom = activated("e1", "c1", "custom", "1",
                                {{"envVars", {{"MY_TOOL_HOME", tool}, {"MY_GREETING", "kept as it is"}}},
                                 {"paths", {tool + "/bin", "/opt/elsewhere/bin"}}});
  // The user's own line, outside the block, is theirs even where it names the old root.
  const std::string own = "export QUOMA_OLD=\"" + old_root.string() + "\"\n";
  test::write_file(home / ".bashrc", own + test::read_file(home / ".bashrc"));
  const std::string zsh_before = test::read_file(home / ".zshrc");
  ASSERT_NE(block_of(".bashrc").find(old_root.string() + "/services/nodejs/v20.19.1/bin"), std::string::npos);

  const Json moved = move_to(new_root);
  EXPECT_EQ(moved["success"], true) << moved.dump();
  EXPECT_EQ(moved["message"], "设置应用配置成功");

  const std::string script =
      "command -v node; node; command -v mytool; printf '%s\\n' \"$NODE_PATH\" \"$NPM_CONFIG_PREFIX\" "
      "\"$MY_TOOL_HOME\" \"$MY_GREETING\" \"$QUOMA_OLD\"; case :$PATH: in *:/opt/elsewhere/bin:*) echo kept;; esac";
  const std::string n = new_root.string();
  EXPECT_EQ(terminal(script), "Quoma: Current environment is e1, e1\n" + n + "/services/nodejs/v20.19.1/bin/node\nnode 20\n" +
                                  n + "/envs/e1/custom/c1/bin/mytool\n\n" + n + "/services/nodejs/v20.19.1/global\n" + n +
                                  "/envs/e1/custom/c1\nkept as it is\n" + old_root.string() + "\nkept\n");
  for (const char* profile : {".bashrc", ".zshrc"}) {
    EXPECT_EQ(block_of(profile).find(old_root.string()), std::string::npos) << profile << ":\n" << block_of(profile);
    EXPECT_EQ(block_of(profile).find("v18.20.4"), std::string::npos) << "an inactive environment's record stays out";
  }
  EXPECT_NE(test::read_file(home / ".zshrc"), zsh_before);
  EXPECT_TRUE(test::read_file(home / ".bashrc").starts_with(own));

  // Deactivation takes away what the records give under the new root: nothing is left.
  for (Json record : {node, custom}) {
    Json stored = call("get_environment_all_service_datas", {{"environmentId", "e1"}})["data"]["serviceDatas"];
    for (const auto& r : stored) {
      if (r["id"] == record["id"]) record = r;
    }
    Json off = call("deactive_service_data", {{"environmentId", "e1"}, {"serviceData", record}});
    EXPECT_EQ(off["success"], true) << off.dump();
  }
  for (const char* profile : {".bashrc", ".zshrc"}) {
    const std::string block = block_of(profile);
    EXPECT_EQ(block.find("export PATH="), std::string::npos) << profile << ":\n" << block;
    EXPECT_EQ(block.find("NODE_PATH"), std::string::npos) << block;
    EXPECT_EQ(block.find("MY_TOOL_HOME"), std::string::npos) << block;
  }
}

// The page activates records of the environment it shows, whether that environment is
// active or not: such a record's lines follow the move too.
TEST_F(MoveAndTerminals, ARecordActivatedInAnInactiveEnvironmentFollowsTheMove) {
  environment("e1", true);
  environment("e2", false);
  activated("e2", "n18", "nodejs", "v18.20.4");
  ASSERT_NE(block_of(".bashrc").find(old_root.string() + "/services/nodejs/v18.20.4/bin"), std::string::npos);

  const Json moved = move_to(new_root);
  EXPECT_EQ(moved["success"], true) << moved.dump();
  EXPECT_EQ(terminal("command -v node; node"),
            "Quoma: Current environment is e1, e1\n" + new_root.string() + "/services/nodejs/v18.20.4/bin/node\nnode 18\n");
  for (const char* profile : {".bashrc", ".zshrc"}) {
    EXPECT_EQ(block_of(profile).find(old_root.string()), std::string::npos) << profile << ":\n" << block_of(profile);
  }
}

// A block the profiles cannot take (its end marker gone) leaves them as they are; the move
// stands and its reply says what is left to do.
TEST_F(MoveAndTerminals, AProfileThatCannotBeRewrittenIsReportedAndTheMoveStands) {
  environment("e1", true);
  activated("e1", "n1", "nodejs", "v20.19.1");
  std::string bashrc = test::read_file(home / ".bashrc");
  bashrc.erase(bashrc.find(shell_block::kEnd));
  test::write_file(home / ".bashrc", bashrc);
  const std::string zshrc = test::read_file(home / ".zshrc");

  const Json moved = move_to(new_root);
  EXPECT_EQ(moved["success"], true) << moved.dump();
  const std::string message = moved["message"];
  EXPECT_TRUE(message.starts_with("设置应用配置成功，但终端配置未能改为新数据目录（请重新激活环境）: ")) << message;
  EXPECT_NE(message.find("环境变量块损坏"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(moved["data"]["shellProfiles"].get<std::string>())) << "the page shows why";
  EXPECT_EQ(call("get_app_config")["data"]["appConfig"]["quomaFolder"], new_root.string());
  EXPECT_EQ(test::read_file(home / ".bashrc"), bashrc);
  EXPECT_EQ(test::read_file(home / ".zshrc"), zshrc) << "every profile is checked before any is written";
}

// Nothing activated: the move leaves the profiles alone, and makes none.
TEST_F(MoveAndTerminals, WithNothingActivatedTheProfilesAreLeftAlone) {
  const Json moved = move_to(new_root);
  EXPECT_EQ(moved["success"], true) << moved.dump();
  EXPECT_FALSE(fs::exists(home / ".bashrc"));
  EXPECT_FALSE(fs::exists(home / ".zshrc"));
}

}  // namespace
}  // namespace quoma
