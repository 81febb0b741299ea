/*
 * Checks which terminal program is opened for a configured choice, what the error says when none
 * can be, and how a command is wrapped to run inside one. A fake launcher stands in for the
 * system: it answers which programs exist and records start attempts, so no window opens.
 * open_terminal_with_type gets it as an argument, while terminal_running just builds an argument
 * list.
 */
#include "platform/linux/terminal.hpp"

#include <set>

#include <gtest/gtest.h>

#include "manager/shell_manager.hpp"

namespace quoma {
namespace {

// The installed set decides what can be found and starts_ whether a start succeeds, so a missing
// program and a failing one can be tested apart.
class FakeLauncher : public TerminalLauncher {
 public:
  FakeLauncher(std::set<std::string> installed, bool starts)
      : installed_(std::move(installed)), starts_(starts) {}
  bool has_program(const std::string& name) const override { return installed_.contains(name); }
  Status start(const std::vector<std::string>& argv) override {
    // Recorded before the failure is returned, so failed attempts count too.
    started.push_back(argv);
    if (!starts_) return Error("exec failed");
    return {};
  }
  std::vector<std::vector<std::string>> started;

 private:
  std::set<std::string> installed_;
  bool starts_;
};

TEST(OpenTerminal, PicksTheProgramForTheConfiguredTool) {
  const std::set<std::string> all = {"warp-terminal", "x-terminal-emulator", "xterm", "konsole", "kitty"};
  struct Case {
    std::optional<std::string> tool;
    std::set<std::string> installed;
    std::string program;
  };
  // Without a usable choice the order is x-terminal-emulator, gnome-terminal, konsole, xterm. The
  // iterm row shows it: konsole is taken before xterm.
  const Case cases[] = {
      {"warp", all, "warp-terminal"},
      {"warp", {"xterm"}, "xterm"},                  // Warp missing: the system terminal
      {"Warp", all, "x-terminal-emulator"},          // names match exactly
      {"iterm2", all, "x-terminal-emulator"},        // the stored macOS choices mean the default
      {"terminal", all, "x-terminal-emulator"},
      {"system", all, "x-terminal-emulator"},
      {"iterm", {"konsole", "xterm"}, "konsole"},
      {std::nullopt, {"gnome-terminal", "xterm"}, "gnome-terminal"},
      {"kitty", all, "kitty"},                       // a Linux choice opens itself
      {"xterm", all, "xterm"},
      {"konsole", {"xterm"}, "xterm"},               // a choice since removed: the default
  };
  for (const auto& c : cases) {
    FakeLauncher launcher(c.installed, true);
    ASSERT_TRUE(open_terminal_with_type(c.tool, launcher).ok()) << c.tool.value_or("none");
    ASSERT_EQ(launcher.started.size(), 1u);
    // A terminal opened without a command gets no arguments beyond its own name.
    EXPECT_EQ(launcher.started[0], std::vector<std::string>{c.program}) << c.tool.value_or("none");
  }
}

// The refusal says what was tried and where another terminal is chosen.
TEST(OpenTerminal, FailsNamingTheTerminalsTriedAndTheSetting) {
  const std::string setting = "设置 → 命令行工具 → 终端程序（~/.quoma.json 的 terminalTool）";
  struct Case {
    std::optional<std::string> tool;
    std::set<std::string> installed;
    bool starts;
    std::string message;
  };
  // The configured terminal is tried first and not listed again in its usual place, so konsole
  // moves to the front. In the warp row the program exists but fails to start, and the launcher's
  // own error is passed on.
  const Case cases[] = {
      {"terminal", {}, true,
       "打开终端 Terminal 失败: 未找到终端程序（已尝试 x-terminal-emulator、gnome-terminal、konsole、xterm）；"
       "请安装其中之一，或在" + setting + "中选择已安装的终端"},
      {"konsole", {}, true,
       "打开终端 Konsole 失败: 未找到终端程序（已尝试 konsole、x-terminal-emulator、gnome-terminal、xterm）；"
       "请安装其中之一，或在" + setting + "中选择已安装的终端"},
      {"xterm", {}, true,
       "打开终端 XTerm 失败: 未找到终端程序（已尝试 xterm、x-terminal-emulator、gnome-terminal、konsole）；"
       "请安装其中之一，或在" + setting + "中选择已安装的终端"},
      {"warp", {"warp-terminal"}, false,
       "打开终端 Warp 失败: 无法启动 warp-terminal: exec failed；请在" + setting + "中选择其他终端"},
  };
  for (const auto& c : cases) {
    FakeLauncher launcher(c.installed, c.starts);
    auto failed = open_terminal_with_type(c.tool, launcher);
    ASSERT_FALSE(failed.ok()) << *c.tool;
    EXPECT_EQ(failed.error().message(), c.message);
    // With nothing installed no start may be attempted; the warp row has one program and so one
    // attempt.
    EXPECT_EQ(launcher.started.size(), c.installed.size()) << *c.tool;
  }
}

TEST(OpenTerminal, ACommandRunsFromItsArgumentsThenTheUsersShell) {
  // The blank in the path and the semicolon in the address would split the command if a shell
  // parsed them again.
  const std::vector<std::string> command = {"/opt/a b/mongosh", "mongodb://h;x:1"};
  for (std::string program : {"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"}) {
    auto argv = terminal_running(program, command);
    // gnome-terminal would read the word after -e as one command line.
    const std::string marker = program == "gnome-terminal" ? "--" : "-e";
    // The second sh becomes $0 of the script and the command words follow as $1 and $2, so "$@"
    // passes them on unsplit. The exec afterwards keeps the window open with the user's shell, or
    // sh when SHELL is unset or empty.
    EXPECT_EQ(argv, (std::vector<std::string>{program, marker, "sh", "-c", "\"$@\"; exec \"${SHELL:-sh}\"", "sh",
                                              command[0], command[1]}));
  }
}

}  // namespace
}  // namespace quoma
