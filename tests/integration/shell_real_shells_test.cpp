// Real bash and zsh read the managed block: exported values arrive as plain text and an
// added folder is searched for programs. HOME and the working folder are temporary, so
// a value that managed to run as code would leave a file behind there.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "manager/shell_manager.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

class RealShells : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!program_exists(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
  }
  // Runs an interactive shell (which reads ~/.bashrc or ~/.zshrc) and returns stdout.
  std::string run_shell(const std::string& script) {
    ProcessOptions o;
    o.argv = {GetParam(), "-ic", script};
    o.cwd = home.path().string();
    o.env_set = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
    o.env_unset = {"ZDOTDIR", "BASH_ENV", "ENV"};
    o.timeout = std::chrono::seconds(30);
    auto r = run_process(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->out : "";
  }
  void add_program(const fs::path& folder) {
    test::write_file(folder / "quoma-probe", "#!/bin/sh\necho probe-found\n");
    fs::permissions(folder / "quoma-probe", fs::perms(0755));
  }

  test::TempDir home;
};

TEST_P(RealShells, ReadExportsAndSearchPathAsPlainText) {
  auto made = ShellManager::create(home.path());
  ASSERT_TRUE(made.ok()) << made.error().full();
  ShellManager& manager = *made;
  const fs::path plain = home / "tools" / "bin";
  const fs::path odd = home / "we$(touch pwned-path)ird \"dir\"";
  add_program(plain);
  fs::create_directories(odd);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"QUOMA_PLAIN", "hello world"},
      {"QUOMA_SUBST", "$(touch pwned-subst)"},
      {"QUOMA_BACKTICK", "`touch pwned-tick`"},
      {"QUOMA_QUOTE", "say \"hi\"; touch pwned-quote"},
      {"QUOMA_MIXED", "a\\b $HOME !x 'y' ${PATH}"},
  };
  for (const auto& [name, value] : values) ASSERT_TRUE(manager.add_export(name, value).ok()) << name;
  ASSERT_TRUE(manager.add_path(plain.string()).ok());
  ASSERT_TRUE(manager.add_path(odd.string()).ok());
  ASSERT_TRUE(manager.add_echo_environment("env $(touch pwned-echo)", "id-1").ok());

  std::string script = "command -v quoma-probe; quoma-probe";
  for (const auto& [name, value] : values) script += "; printf '<%s>\\n' \"$" + name + "\"";
  std::string want = (plain / "quoma-probe").string() + "\nprobe-found\n";
  for (const auto& [name, value] : values) want += "<" + value + ">\n";
  std::string out = run_shell(script);
  EXPECT_NE(out.find("Quoma: Current environment is env $(touch pwned-echo), id-1\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_NE(run_shell("printf '%s' \"$PATH\"").find(odd.string() + ":" + plain.string() + ":"),
            std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("pwned", 0), 0u) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, RealShells, ::testing::Values("bash", "zsh"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quoma
