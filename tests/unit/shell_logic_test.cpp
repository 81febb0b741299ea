// The shell's own logic against a fake window: tray menu and icon, the close handler,
// a later launch and the setup hook.

#include <gtest/gtest.h>

#include <mutex>

#include "core/log.hpp"
#include "lib/setup_app.hpp"
#include "tray/tray_handlers.hpp"
#include "window/window_events.hpp"

namespace quoma {
namespace {

// Records each command in order and keeps a visible flag, so a test can check both the sequence of
// calls and what a later toggle does.
class FakeWindow : public Window {
 public:
  Status show() override { return record("show"); }
  Status hide() override {
    visible = false;
    return record("hide");
  }
  Status unminimize() override { return record("unminimize"); }
  Status minimize() override { return record("minimize"); }
  Status set_focus() override { return record("focus"); }
  Result<bool> is_visible() override {
    // Stands for a window system that cannot tell whether the window is shown.
    if (visibility_fails) return Error("no answer");
    return visible;
  }
  // Keeps the handler so that a test can play the user closing the window by calling close().
  void on_close_requested(std::function<void()> handler) override { close = std::move(handler); }

  Status record(const std::string& call) {
    calls.push_back(call);
    // The call is recorded before it is refused, so calls shows attempts, not successes. A refused
    // show leaves visible as it was.
    if (failing == call) return Error(call + " refused");
    if (call == "show") visible = true;
    return {};
  }

  std::vector<std::string> calls;
  std::string failing;
  bool visible = true;
  bool visibility_fails = false;
  std::function<void()> close;
};

// Hands out its window under the label "main" only, and runs main-thread tasks at once, so their
// effects can be checked right after the call.
class FakeShell : public Shell {
 public:
  void emit(const std::string&, const Json&) override {}
  void exit(int code) override { exit_code = code; }
  bool toggle_dev_tools() override { return false; }
  Window* get_window(std::string_view label) override { return has_window && label == "main" ? &window : nullptr; }
  void run_on_main(std::function<void()> task) override { task(); }

  FakeWindow window;
  bool has_window = true;
  // -1 means that no exit was asked for; quitting from the menu gives 0.
  int exit_code = -1;
};

// Captures log records as "LEVEL message" texts, so tests can compare wording, level and order
// together.
class ShellLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    log::attach([this](const log::Record& r) {
      // The lock guards records in case a message is logged from another thread.
      std::scoped_lock lock(mutex);
      records.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    });
  }
  // The attached function holds a pointer to this fixture, so it must be detached before the
  // fixture is destroyed.
  void TearDown() override { log::detach_all(); }

  std::vector<std::string> records;
  std::mutex mutex;
  FakeShell shell;
};

using Calls = std::vector<std::string>;

TEST_F(ShellLogic, TrayMenuEntries) {
  struct Case {
    const char* id;
    Calls calls;
    int exit_code;
    std::vector<std::string> logs;
  } cases[] = {
      {"show", {"show", "focus", "unminimize"}, -1, {}},
      {"hide", {"hide"}, -1, {}},
      {"quit", {}, 0, {"INFO 从托盘菜单退出应用"}},
      {"other", {}, -1, {}},
      {"Show", {}, -1, {}},
  };
  for (const auto& c : cases) {
    // A new shell and cleared records for each entry keep calls and the exit code from carrying
    // over.
    FakeShell s;
    records.clear();
    handle_tray_menu_event(s, c.id);
    EXPECT_EQ(s.window.calls, c.calls) << c.id;
    EXPECT_EQ(s.exit_code, c.exit_code) << c.id;
    EXPECT_EQ(records, c.logs) << c.id;
  }
}

TEST_F(ShellLogic, TrayMenuWithoutWindowDoesNothing) {
  shell.has_window = false;
  handle_tray_menu_event(shell, "show");
  handle_tray_menu_event(shell, "hide");
  EXPECT_TRUE(shell.window.calls.empty());
}

// The fake starts visible, so the first release hides it. That clears the flag, and the same event
// then brings the window forward.
TEST_F(ShellLogic, LeftReleaseTogglesTheWindow) {
  TrayEvent release{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up};
  handle_tray_mouse_event(shell, release);
  EXPECT_EQ(shell.window.calls, (Calls{"hide"}));
  handle_tray_mouse_event(shell, release);
  EXPECT_EQ(shell.window.calls, (Calls{"hide", "show", "focus", "unminimize"}));
}

// A click arrives as a press and a release. Reacting to the press as well would toggle twice and
// leave the window as it was.
TEST_F(ShellLogic, OtherClicksChangeNothing) {
  for (auto button : {MouseButton::Right, MouseButton::Middle})
    handle_tray_mouse_event(shell, {TrayEvent::Kind::Click, button, ButtonState::Up});
  handle_tray_mouse_event(shell, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down});
  EXPECT_TRUE(shell.window.calls.empty());
  EXPECT_TRUE(records.empty());
}

// When visibility cannot be read, showing is the choice that cannot leave the user without a
// window.
TEST_F(ShellLogic, UnknownVisibilityBringsTheWindowForward) {
  shell.window.visibility_fails = true;
  handle_tray_mouse_event(shell, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_EQ(shell.window.calls, (Calls{"show", "focus", "unminimize"}));
}

// The three steps are independent: a refused show is still followed by focus and unminimize.
TEST_F(ShellLogic, AFailedStepDoesNotStopBringingForward) {
  shell.window.failing = "show";
  handle_tray_menu_event(shell, "show");
  EXPECT_EQ(shell.window.calls, (Calls{"show", "focus", "unminimize"}));
}

// Any double click is logged, but only the left button brings the window forward. Pointer events
// log their position and add no window call, so the count stays at 3.
TEST_F(ShellLogic, DoubleClicksAndPointerMovesAreLogged) {
  handle_tray_mouse_event(shell, {TrayEvent::Kind::DoubleClick, MouseButton::Right});
  EXPECT_TRUE(shell.window.calls.empty());
  handle_tray_mouse_event(shell, {TrayEvent::Kind::DoubleClick, MouseButton::Left});
  EXPECT_EQ(shell.window.calls, (Calls{"show", "focus", "unminimize"}));
  handle_tray_mouse_event(shell, {TrayEvent::Kind::Enter, MouseButton::Left, ButtonState::Up, 3, 4});
  handle_tray_mouse_event(shell, {TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Up, 5, 6});
  handle_tray_mouse_event(shell, {TrayEvent::Kind::Leave, MouseButton::Left, ButtonState::Up, 7, 8});
  EXPECT_EQ(records, (std::vector<std::string>{"DEBUG 托盘图标双击: Right", "DEBUG 托盘图标双击: Left",
                                               "TRACE 鼠标进入托盘图标: (3, 4)", "TRACE 鼠标在托盘图标移动: (5, 6)",
                                               "TRACE 鼠标离开托盘图标: (7, 8)"}));
  EXPECT_EQ(shell.window.calls.size(), 3u);
}

// An empty TrayShown counts as a tray being there, so closing hides. Only a function that answers
// false leads to minimising. In no case does closing end the application.
TEST_F(ShellLogic, ClosingHidesWithATrayAndMinimisesWithout) {
  struct Case {
    const char* name;
    TrayShown tray;
    Calls calls;
    const char* record;
  } cases[] = {
      {"tray shown", [] { return true; }, {"hide"}, "INFO 窗口已最小化到系统托盘"},
      {"no tray host", [] { return false; }, {"minimize"}, "INFO 没有系统托盘，窗口已最小化"},
      {"no tray facility", {}, {"hide"}, "INFO 窗口已最小化到系统托盘"},
  };
  for (auto& c : cases) {
    FakeShell s;
    records.clear();
    ASSERT_TRUE(setup_window_events(s, c.tray)) << c.name;
    // Calling an empty std::function would throw, so make sure a handler was stored first.
    ASSERT_TRUE(s.window.close) << c.name;
    EXPECT_EQ(records, (std::vector<std::string>{"INFO 窗口事件处理器已设置"})) << c.name;
    s.window.close();
    EXPECT_EQ(s.window.calls, c.calls) << c.name;
    EXPECT_EQ(records.back(), c.record) << c.name;
    EXPECT_EQ(s.exit_code, -1) << c.name;
  }
}

TEST_F(ShellLogic, TheCloseFollowsATrayThatComesAndGoes) {
  bool shown = false;
  // Captured by reference so that the test can change the answer after setup: the handler asks
  // again at every close and keeps no earlier result.
  ASSERT_TRUE(setup_window_events(shell, [&shown] { return shown; }));
  shell.window.close();
  shown = true;
  shell.window.close();
  EXPECT_EQ(shell.window.calls, (Calls{"minimize", "hide"}));
}

TEST_F(ShellLogic, ALostTrayBringsAHiddenWindowBackMinimised) {
  keep_window_reachable(shell);
  EXPECT_TRUE(shell.window.calls.empty()) << "a visible window stays as it is";
  shell.window.visible = false;
  keep_window_reachable(shell);
  // Minimising comes before showing, so the window returns as a minimised one instead of appearing
  // in front of the user.
  EXPECT_EQ(shell.window.calls, (Calls{"minimize", "show"}));
  shell.has_window = false;
  keep_window_reachable(shell);
  EXPECT_EQ(shell.window.calls.size(), 2u);
}

TEST_F(ShellLogic, NoWindowNoCloseHandler) {
  shell.has_window = false;
  // Having no window is not a failure: setup reports true, but installs and logs nothing.
  EXPECT_TRUE(setup_window_events(shell));
  EXPECT_TRUE(records.empty());
}

TEST_F(ShellLogic, ALaterLaunchIsLoggedAndShowsTheWindow) {
  shell.window.visible = false;
  handle_second_instance(shell, {"/usr/bin/quoma", "list", "envs"}, "/home/u");
  EXPECT_EQ(records, (std::vector<std::string>{"INFO 检测到尝试启动新实例", R"(INFO 启动参数: ["/usr/bin/quoma", "list", "envs"])",
                                               "INFO 工作目录: /home/u", "INFO 成功聚焦现有实例的主窗口"}));
  // The order differs from the tray's show entry: here focus comes last, after unminimize.
  EXPECT_EQ(shell.window.calls, (Calls{"show", "unminimize", "focus"}));
}

TEST_F(ShellLogic, ALaterLaunchReportsEachFailedStep) {
  shell.window.failing = "show";
  handle_second_instance(shell, {"q"}, "/");
  // Records 0 to 2 are the launch notice, the arguments and the folder, so the first step's
  // outcome is at index 3.
  EXPECT_EQ(records[3], "ERROR 显示窗口失败: show refused");
  // Success is logged although show was refused, because it depends on the focus step; a refused
  // focus puts its own error last instead.
  EXPECT_EQ(records[4], "INFO 成功聚焦现有实例的主窗口");
  records.clear();
  shell.window.failing = "focus";
  handle_second_instance(shell, {"q"}, "/");
  EXPECT_EQ(records.back(), "ERROR 聚焦窗口失败: focus refused");
  records.clear();
  shell.has_window = false;
  handle_second_instance(shell, {"q"}, "/");
  EXPECT_EQ(records.back(), "WARN 未找到主窗口");
}

TEST_F(ShellLogic, SetupGoesOnWhenTheTrayFails) {
  // The first hook sets up the tray and fails here; the second tells the close handler whether a
  // tray is shown.
  setup_app(shell, SetupHooks{[](Shell&) -> Status { return Error("no tray host"); }, [] { return false; }});
  EXPECT_EQ(records, (std::vector<std::string>{"INFO 应用启动成功", "ERROR 设置系统托盘失败: no tray host",
                                               "INFO 窗口事件处理器已设置"}));
  // The close handler is installed even though the tray setup failed before it.
  ASSERT_TRUE(shell.window.close);
  shell.window.close();
  EXPECT_EQ(shell.window.calls, (Calls{"minimize"})) << "no tray: closing must leave a way back";
}

// The raw strings hold the escapes as visible characters: a real line break in the input is
// written as a backslash and an n, which keeps the list on one log line.
TEST(DebugList, QuotesAndEscapes) {
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b c"}), R"(["a", "b c"])");
  EXPECT_EQ(debug_list({"say \"hi\"", "back\\slash", "line\nbreak"}), R"(["say \"hi\"", "back\\slash", "line\nbreak"])");
}

}  // namespace
}  // namespace quoma
