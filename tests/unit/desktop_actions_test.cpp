// open_terminal, list_terminals, open_system_env_settings, toggle_dev_tools and quit_app.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "commands/system_info_commands.hpp"
#include "platform/linux/terminal.hpp"

namespace quoma {
namespace {

// Records what a command asks of the app instead of doing it. The fields are atomic because a
// handler can run on a worker while the test reads them.
class FakeApp : public AppHandle {
 public:
  void emit(const std::string&, const Json&) override {}
  void exit(int code) override { exit_code = code; }
  bool toggle_dev_tools() override {
    ++toggles;
    return true;
  }
  // Starts at -1 so that a recorded 0 can only come from a call to exit.
  std::atomic<int> exit_code{-1};
  std::atomic<int> toggles{0};
};

// Sends the name with an empty argument object through the program's own table and blocks until
// the callback has filled the promise. The callback holds that local promise by reference, so the
// function must not return before get has the reply.
Reply call(const std::string& name, std::shared_ptr<AppHandle> app = nullptr) {
  std::promise<Reply> p;
  auto f = p.get_future();
  EXPECT_TRUE(dispatch_command(command_table(), name, Json::object(), std::move(app),
                               [&p](Reply r) { p.set_value(std::move(r)); }));
  return f.get();
}

TEST(DesktopActions, EnvSettingsAreWindowsOnly) {
  EXPECT_EQ(call("open_system_env_settings").text, R"({"message":"此功能仅在 Windows 上可用","success":false})");
}

TEST(DesktopActions, ToggleDevToolsWithoutAndWithWindow) {
  // No app is passed, so the handler gets a null handle and has to answer without calling through
  // it.
  EXPECT_EQ(call("toggle_dev_tools").text, R"({"message":"未找到主窗口","success":false})");
  auto app = std::make_shared<FakeApp>();
  Reply r = call("toggle_dev_tools", app);
#ifdef NDEBUG
  EXPECT_EQ(r.text, R"({"message":"开发者工具仅在调试模式下可用","success":false})");
  EXPECT_EQ(app->toggles, 0);  // the delivered build leaves the inspector alone
#else
  EXPECT_EQ(r.text, R"({"message":"开发者工具已切换","success":true})");
  EXPECT_EQ(app->toggles, 1);
#endif
}

TEST(DesktopActions, QuitAsksTheShellToExitWithZero) {
  auto app = std::make_shared<FakeApp>();
  EXPECT_EQ(call("quit_app", app).text, R"({"message":"应用程序即将退出","success":true})");
  EXPECT_EQ(app->exit_code, 0);
}

// The hooks are one shared object that the tests overwrite through the returned reference. Putting
// the copy back after each test keeps lambdas that captured a test's locals, such as seen and
// opened, from being called once those locals are gone.
class OpenTerminalHooks : public ::testing::Test {
 protected:
  void SetUp() override { saved = terminal_hooks(); }
  void TearDown() override { terminal_hooks() = saved; }
  TerminalHooks saved;
};

TEST_F(OpenTerminalHooks, PassesTheConfiguredToolAndMapsFailures) {
  std::optional<std::string> seen;
  terminal_hooks().terminal_tool = [] { return Result<std::optional<std::string>>(std::optional<std::string>("warp")); };
  terminal_hooks().open_terminal = [&seen](const std::optional<std::string>& tool) -> Status {
    seen = tool;
    return {};
  };
  EXPECT_EQ(call("open_terminal").text, R"({"message":"终端已打开","success":true})");
  EXPECT_EQ(seen, "warp");

  terminal_hooks().open_terminal = [](const std::optional<std::string>&) -> Status {
    // Only the outer context reaches the reply; the inner "cause" is absent from the expected
    // message.
    return Error("cause").context("打开终端 warp-terminal 失败");
  };
  EXPECT_EQ(call("open_terminal").text, R"({"message":"打开终端失败: 打开终端 warp-terminal 失败","success":false})");
}

TEST_F(OpenTerminalHooks, ConfigurationThatCannotBeCreatedRejects) {
  bool opened = false;
  terminal_hooks().terminal_tool = [] { return Result<std::optional<std::string>>(Error("配置管理器初始化失败")); };
  terminal_hooks().open_terminal = [&opened](const std::optional<std::string>&) -> Status {
    opened = true;
    return {};
  };
  Reply r = call("open_terminal");
  // An error from the configuration hook rejects the call with bare text, while a failed opening
  // resolves with success false.
  EXPECT_TRUE(r.rejected);
  EXPECT_EQ(r.text, "配置管理器初始化失败");
  EXPECT_FALSE(opened);
}

TEST_F(OpenTerminalHooks, ListsEveryChoiceWithWhetherItIsInstalled) {
  // The probe is asked about program names but the reply carries choice values: finding
  // warp-terminal marks the choice warp as installed.
  terminal_hooks().has_terminal_program = [](const std::string& program) {
    return program == "konsole" || program == "warp-terminal";
  };
  Json reply = Json::parse(call("list_terminals").text);
  ASSERT_TRUE(reply["success"].get<bool>());
  std::vector<std::string> installed, all;
  for (const auto& t : reply["data"]["terminals"]) {
    all.push_back(t["value"].get<std::string>());
    if (t["installed"].get<bool>()) installed.push_back(t["value"].get<std::string>() + "=" + t["label"].get<std::string>());
  }
  EXPECT_EQ(installed, (std::vector<std::string>{"konsole=Konsole", "warp=Warp"}));
  EXPECT_EQ(all.size(), kTerminalChoices.size());
  EXPECT_EQ(all.front(), "gnome-terminal");
}

}  // namespace
}  // namespace quoma
