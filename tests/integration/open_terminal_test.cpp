// open_terminal through the developer harness, with HOME holding a configuration and
// stub terminals on PATH that record how they were started.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "types/serde.hpp"
#include "support/stub_program.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

// One configuration value, the stub terminals placed on PATH, and the outcome expected from that
// pair. The name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Case {
  const char* name;
  Json terminal_tool;  // discarded: key left out
  std::vector<std::string> stubs;
  const char* started;  // nullptr: nothing can start
  const char* reply;
};

class OpenTerminal : public ::testing::TestWithParam<Case> {};

// Runs the command in a child process, so HOME and PATH apply to it alone. The printed reply is
// checked first, then the calls each stub recorded.
TEST_P(OpenTerminal, StartsTheMappedProgram) {
  const Case& c = GetParam();
  test::TempDir home, bin;
  Json config = {{"quomaFolder", (home / ".quoma").string()},
                 {"autoStartAppOnLogin", false},
                 {"autoActivateLastUsedEnvironmentOnAppStart", false},
                 {"lastUsedEnvironmentId", nullptr},
                 {"lastUsedEnvironmentIds", Json::array()},
                 {"stopAllServicesOnExit", false},
                 {"deactivateOtherEnvironmentsOnActivate", true}};
  // A discarded Json leaves the key out, while nullptr writes a JSON null. That keeps the absent
  // and null cases apart.
  if (!c.terminal_tool.is_discarded()) config["terminalTool"] = c.terminal_tool;
  test::write_file(home / ".quoma.json", config.dump(2));
  for (const auto& stub : c.stubs) test::write_stub(bin.path(), stub);

  ProcessOptions o;
  o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", "open_terminal"};
  // The stub folder comes first, so a stub wins over an installed program of the same name.
  o.env_set = {{"HOME", home.path().string()}, {"PATH", bin.path().string() + ":/usr/bin:/bin"}};
  o.timeout = std::chrono::seconds(30);
  auto out = run_process(o);
  ASSERT_TRUE(out.ok());
  // The exit code is 0 even for the case whose reply says success false, so a failed open shows
  // only in the reply.
  ASSERT_EQ(out->exit_code, 0) << out->err;
  EXPECT_EQ(out->out, std::string(c.reply) + "\n");

  for (const auto& stub : c.stubs) {
    // The started terminal may record its call after the command has returned, so that stub is
    // waited for. The others are read as they stand.
    auto calls = c.started != nullptr && stub == c.started ? test::wait_for_stub_calls(bin.path(), stub, 1)
                                                           : test::stub_calls(bin.path(), stub);
    if (c.started != nullptr && stub == c.started) {
      // One call with an empty argument list: the terminal is started once and without arguments.
      EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{}})) << stub;
    } else {
      EXPECT_TRUE(calls.empty()) << stub << " should not have started";
    }
  }
}

// The whole output line is compared, so the key order counts: message stands before success.
const char* kOpened = R"({"message":"终端已打开","success":true})";

// An installed Warp is not picked for iterm2, and the capitalised Warp is not taken for warp. With
// warp set but not installed, the ordinary terminals are tried, and xterm starts as the only stub
// there.
INSTANTIATE_TEST_SUITE_P(
    Tools, OpenTerminal,
    ::testing::Values(
        Case{"iterm2", "iterm2", {"x-terminal-emulator", "warp-terminal"}, "x-terminal-emulator", kOpened},
        Case{"absent", Json(Json::value_t::discarded), {"x-terminal-emulator"}, "x-terminal-emulator", kOpened},
        Case{"null", nullptr, {"x-terminal-emulator"}, "x-terminal-emulator", kOpened},
        Case{"system", "system", {"x-terminal-emulator"}, "x-terminal-emulator", kOpened},
        Case{"warp", "warp", {"warp-terminal", "x-terminal-emulator"}, "warp-terminal", kOpened},
        Case{"warp_missing", "warp", {"xterm"}, "xterm", kOpened},
        Case{"Warp_capital", "Warp", {"warp-terminal", "x-terminal-emulator"}, "x-terminal-emulator", kOpened},
        Case{"none_installed", "terminal", {}, nullptr,
             R"({"message":"打开终端失败: 打开终端 Terminal 失败: 未找到终端程序（已尝试 x-terminal-emulator、gnome-terminal、)"
             R"(konsole、xterm）；请安装其中之一，或在设置 → 命令行工具 → 终端程序（~/.quoma.json 的 terminalTool）中选择)"
             R"(已安装的终端","success":false})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quoma
