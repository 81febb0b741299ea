// The three configuration commands through the real dispatcher in a harness process
// whose HOME is a temporary folder.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "manager/app_config.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// Runs each command in a new process, so successive calls in a test share state only through the
// files under `home`. GoogleTest builds a new fixture for each test, which gives each one an empty
// home folder.
class ConfigCommands : public ::testing::Test {
 protected:
  ProcessOutput invoke(const std::string& command, const std::string& args = "{}") {
    ProcessOptions o;
    o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", command, args};
    // The home's bin folder goes first in PATH, so that a program placed there by a test is found
    // before the system's own.
    o.env_set = {{"HOME", home.path().string()},
                 {"PATH", (home / "bin").string() + ":" + std::getenv("PATH")}};
    o.timeout = std::chrono::seconds(30);
    auto r = run_process(o);
    EXPECT_TRUE(r.ok());
    // EXPECT does not stop the test, so a process that could not be run yields an empty output,
    // and the caller's own checks then fail as well.
    return r.ok() ? *r : ProcessOutput{};
  }
  static Json reply(const ProcessOutput& out) { return Json::parse(out.out); }
  // Gives the last line of stderr, since log lines may stand before the rejection. With a single
  // line rfind finds nothing, and npos + 1 wraps to 0, which takes the whole text.
  static std::string rejection(const ProcessOutput& out) {
    std::string err = out.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return err.substr(err.rfind('\n') + 1);
  }

  test::TempDir home;
};

TEST_F(ConfigCommands, GetAnswersTheDefaultsOfAFirstLaunchWithSortedKeys) {
  auto out = invoke("get_app_config");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  const std::string root = (home / ".quoma").string();
  // Compares the raw first line and not parsed JSON, because parsing would hide the order of the
  // keys, which is part of what is tested.
  EXPECT_EQ(out.out.substr(0, out.out.find('\n')),
            R"({"data":{"appConfig":{"autoActivateLastUsedEnvironmentOnAppStart":true,)"
            R"("autoStartAppOnLogin":false,"deactivateOtherEnvironmentsOnActivate":true,)"
            R"("lastUsedEnvironmentId":null,"lastUsedEnvironmentIds":[],"quomaFolder":")" +
                root + R"(","stopAllServicesOnExit":false,"terminalTool":"terminal"}},)"
                       R"("message":"获取应用配置成功","success":true})");
  EXPECT_TRUE(fs::is_directory(home / ".quoma" / "services"));
  EXPECT_TRUE(fs::is_directory(home / ".quoma" / "envs"));
  // The harness leaves the shell profiles alone: a configuration call never creates them.
  for (const char* profile : {".bashrc", ".zshrc"}) {
    EXPECT_FALSE(fs::exists(home / profile)) << profile;
  }
}

TEST_F(ConfigCommands, SetAnswersTheArgumentAsReceivedAndStoresItAmended) {
  // The repeated "a" and the absent lastUsedEnvironmentId are the two things that the stored form
  // is expected to change.
  Json config = {{"quomaFolder", (home / ".quoma").string()},
                 {"autoStartAppOnLogin", true},
                 {"autoActivateLastUsedEnvironmentOnAppStart", false},
                 {"stopAllServicesOnExit", true},
                 {"lastUsedEnvironmentIds", {"a", "b", "a"}},
                 {"terminalTool", "warp"}};
  auto out = invoke("set_app_config", Json{{"appConfig", config}}.dump());
  ASSERT_EQ(out.exit_code, 0) << out.err;
  Json r = reply(out);
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["message"], "设置应用配置成功");
  // The reply still shows the list with its repeat and a null id, as sent.
  EXPECT_EQ(r["data"]["appConfig"]["lastUsedEnvironmentIds"], Json({"a", "b", "a"}));
  EXPECT_EQ(r["data"]["appConfig"]["lastUsedEnvironmentId"], nullptr);

  auto stored = parse_app_config_text(test::read_file(home / ".quoma.json"));
  ASSERT_TRUE(stored.ok());
  // On disk the second "a" is gone and the id has been filled in with "b", the last entry of the
  // shortened list. The next get reads this stored form, so the reply to a set and a later get
  // differ here.
  EXPECT_EQ(stored->last_used_environment_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stored->last_used_environment_id, "b");
  EXPECT_EQ(stored->terminal_tool, "warp");
  EXPECT_EQ(reply(invoke("get_app_config"))["data"]["appConfig"]["lastUsedEnvironmentId"], "b");
}

TEST_F(ConfigCommands, SetFailuresAnswerOrRejectAndChangeNothing) {
  // The first launch happens before the file's text is saved, so any later difference must come
  // from the failed calls.
  ASSERT_EQ(invoke("get_app_config").exit_code, 0);
  const std::string before = test::read_file(home / ".quoma.json");

  // Arguments that cannot be read are rejected: exit code 1 and a line on stderr. A readable
  // configuration that is refused, as further down, is an ordinary reply with success false.
  auto bad = invoke("set_app_config", R"({"appConfig":{"quomaFolder":"/x"}})");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(rejection(bad),
            "invalid args `appConfig` for command `set_app_config`: missing field `autoStartAppOnLogin`");
  auto missing = invoke("set_app_config", "{}");
  EXPECT_EQ(rejection(missing),
            "invalid args `appConfig` for command `set_app_config`: command set_app_config missing "
            "required key appConfig");

  // All required keys are present here, so the call gets past argument reading and fails on the
  // folder itself, which lies inside the current data root.
  Json nested = {{"quomaFolder", (home / ".quoma" / "services" / "x").string()},
                 {"autoStartAppOnLogin", false},
                 {"autoActivateLastUsedEnvironmentOnAppStart", true},
                 {"stopAllServicesOnExit", false}};
  Json r = reply(invoke("set_app_config", Json{{"appConfig", nested}}.dump()));
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["data"], Json::object());
  // Only the start is compared, as the message goes on with a path that changes from run to run.
  EXPECT_EQ(r["message"].get<std::string>().rfind("设置应用配置失败: 新 .quoma 目录不能位于", 0), 0u);
  EXPECT_EQ(test::read_file(home / ".quoma.json"), before);
}

// Roots the program must never fill: refused with the path and the reason, nothing made
// anywhere (this runs as root, so "/" would take new folders); a path with ".." is moved
// to and stored in its normal form.
TEST_F(ConfigCommands, UnsafeDataRootsAreRefusedAndCreateNothing) {
  ASSERT_EQ(invoke("get_app_config").exit_code, 0);
  const fs::path old_root = home / ".quoma";
  // A marker file in the old root; it is looked for again after the successful move.
  test::write_file(old_root / "envs/e1/environment.json", "{}");
  fs::create_directory_symlink("/", home / "to-root");
  // Starts from the configuration in force and changes only the folder, so a refusal can be due to
  // nothing but the path.
  auto set_root = [&](const std::string& root) {
    Json config = reply(invoke("get_app_config"))["data"]["appConfig"];
    config["quomaFolder"] = root;
    return reply(invoke("set_app_config", Json{{"appConfig", config}}.dump()));
  };
  auto refused = [](const std::string& why) {
    return Json{{"success", false}, {"message", "设置应用配置失败: " + why}, {"data", Json::object()}};
  };
  // Taken before any attempt: if either folder already exists on this machine, finding it
  // afterwards would prove nothing, and the two checks are skipped.
  const bool root_had_envs = fs::exists("/envs") || fs::exists("/services");
  const std::string h = home.path().string();
  EXPECT_EQ(set_root("/"), refused("数据目录不能是文件系统根目录: \"/\""));
  // For a link the message names the path as given and also where it leads.
  EXPECT_EQ(set_root(h + "/to-root"), refused("数据目录不能是文件系统根目录: \"" + h + "/to-root\"（指向 \"/\"）"));
  EXPECT_EQ(set_root(h), refused("数据目录不能是用户主目录本身: \"" + h + "\""));
  // The trailing slash is gone from the expected message, so this must be recognised as the same
  // folder as the line before.
  EXPECT_EQ(set_root(h + "/"), refused("数据目录不能是用户主目录本身: \"" + h + "\""));
  EXPECT_EQ(set_root("/usr/local/quoma"), refused("数据目录不能位于系统目录 /usr 中: \"/usr/local/quoma\""));
  if (!root_had_envs) {
    EXPECT_FALSE(fs::exists("/envs"));
    EXPECT_FALSE(fs::exists("/services"));
  }
  EXPECT_FALSE(fs::exists(h + "/services"));
  EXPECT_FALSE(fs::exists(h + "/envs"));
  EXPECT_FALSE(fs::exists("/usr/local/quoma"));

  // "a/../b/" comes down to "b". The folder "a" does not exist and must not be made on the way,
  // and the reply shows the normal form, unlike other values, which are echoed as sent.
  Json moved = set_root(h + "/a/../b/");
  EXPECT_EQ(moved["success"], true) << moved.dump();
  EXPECT_EQ(moved["data"]["appConfig"]["quomaFolder"], h + "/b");
  EXPECT_EQ(parse_app_config_text(test::read_file(home / ".quoma.json"))->quoma_folder, h + "/b");
  EXPECT_FALSE(fs::exists(h + "/a"));
  EXPECT_EQ(test::read_file(home / "b/envs/e1/environment.json"), "{}");

  // A folder holding the root in force: moving there would copy the root into itself.
  Json deeper = set_root(h + "/y/deep/root");
  // The root now lies three levels down in "y", which makes "y" a folder that contains the root in
  // force.
  ASSERT_EQ(deeper["success"], true) << deeper.dump();
  const std::string before = test::read_file(home / ".quoma.json");
  EXPECT_EQ(set_root(h + "/y"), refused("数据目录不能包含当前的数据目录 \"" + h + "/y/deep/root\": \"" + h + "/y\""));
  EXPECT_EQ(test::read_file(home / ".quoma.json"), before);
}

TEST_F(ConfigCommands, OpenFolderStartsTheOpenerOnTheHomeFolderWithoutWaiting) {
  // A stand-in opener that records its arguments, then lingers like a file manager would.
  const fs::path record = home / "opened.txt", pid_file = home / "opener.pid";
  // The process id is written before the arguments, so once the record has text the id is there
  // too. exec keeps the same id for the sleep, which lets the test end it.
  test::write_file(home / "bin" / "xdg-open", "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                                  "'\nprintf '%s\\n' \"$@\" > '" + record.string() +
                                                  "'\nexec sleep 30\n");
  fs::permissions(home / "bin" / "xdg-open", fs::perms(0755));
  auto started = std::chrono::steady_clock::now();
  auto out = invoke("open_app_config_folder");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(reply(out), Json::parse(R"({"data":{},"message":"打开配置文件夹成功","success":true})"));
  EXPECT_LT(took, std::chrono::seconds(20)) << "the command must not wait for the opener";
  // The opener runs on its own and may write its record only after the command has answered, hence
  // the polling.
  test::eventually([&] { return !test::read_file(record).empty(); });
  EXPECT_EQ(test::read_file(record), home.path().string() + "\n");
  // Unreadable text makes atoi return 0, and kill with 0 would signal the test's own process
  // group; the guard prevents that.
  if (pid_t pid = std::atoi(test::read_file(pid_file).c_str()); pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace quoma
