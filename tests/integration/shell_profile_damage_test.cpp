// Profiles that users and installers change behind the application's back: lines
// appended with `>>`, a block whose end marker is gone or has a line glued to it, a block
// deleted by hand. Nothing the user wrote is ever lost, a damaged profile is refused and
// left byte for byte as it was (its good backups too), and an activation never reports
// success without writing its line.
#include <gtest/gtest.h>

#include <fstream>

#include "manager/environment_manager.hpp"
#include "manager/profile_writer.hpp"
#include "manager/shell_block.hpp"
#include "manager/shell_manager.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

const std::string B(shell_block::kBegin), W(shell_block::kWarning), E(shell_block::kEnd);

// What `echo "$line" >> profile` does.
void append_line(const fs::path& profile, const std::string& line) {
  std::ofstream(profile, std::ios::app) << line << "\n";
}

std::string folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string() + "=" + test::read_file(e.path()));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (auto& n : names) out += n + "\n";
  return out;
}

class DamagedProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / ".quoma/envs");
    fs::create_directories(home / ".quoma/services");
  }
  ShellManager::Handle launch() {
    auto made = ShellManager::create(home.path());
    EXPECT_TRUE(made.ok()) << made.error().full();
    return std::make_shared<Guarded<ShellManager>>(std::move(made).value());
  }
  EnvironmentManager environments(ShellManager::Handle shell) {
    return EnvironmentManager(fixed_manager_hooks({home / ".quoma/envs", home / ".quoma/services"}, shell));
  }
  static Environment env(const std::string& id, const std::string& name) {
    Environment e;
    e.id = id;
    e.name = name;
    e.createdAt = e.updatedAt = "2026-01-01T00:00:00Z";
    return e;
  }
  // Only a stored environment is activated.
  static Result<EnvironmentResult> activate(const EnvironmentManager& m, const Environment& e) {
    if (auto saved = m.save_environment(e); !saved) return std::move(saved).error();
    return m.activate_environment(e);
  }
  std::string bashrc() { return test::read_file(home / ".bashrc"); }

  test::TempDir home;
};

// The fault as reported: a profile with one line, an activation, two lines appended
// with `>>`, another activation. The appended lines used to be glued to the end marker
// and then deleted by the second activation, and every later one wrote nothing.
TEST_F(DamagedProfiles, LinesAppendedAfterAnActivationSurviveTheNextOnes) {
  test::write_file(home / ".bashrc", "alias ll='ls -l'\n");
  auto shell = launch();
  auto m = environments(shell);
  ASSERT_TRUE(activate(m, env("e1", "Dev")).ok());
  EXPECT_TRUE(bashrc().ends_with(E + "\n")) << "a rewritten profile ends with a line feed";
  append_line(home / ".bashrc", "export X=1");
  append_line(home / ".bashrc", "export Y=2");
  ASSERT_TRUE(activate(m, env("e2", "Test")).ok());
  ASSERT_TRUE(activate(m, env("e1", "Dev")).ok());
  EXPECT_EQ(bashrc(), "alias ll='ls -l'\n\n" + B + "\n" + W + "\necho Quoma: Current environment is \"Dev, e1\"\n" +
                          E + "\nexport X=1\nexport Y=2\n");
}

// Each damaged profile is refused by every operation and by a launch: the file, its
// backups and the other profile stay byte for byte as they were.
TEST_F(DamagedProfiles, ABlockThatCouldSwallowLinesIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::string text;
    const char* detail;
    bool launch_refuses;  // a stray end marker is only dropped by a launch
  };
  const Case cases[] = {
      {"line glued to the end marker",
       "a\n\n" + B + "\n" + W + "\necho Quoma: Current environment is \"Dev, e1\"\n" + E + "export X=1\nexport Y=2\n",
       "第 6 行的标记后面紧跟着其他内容（缺少换行）", true},
      {"end marker deleted", "a\n" + B + "\n" + W + "\nexport MINE=1\nalias x=y\n", "第 2 行的开始标记之后没有结束标记", true},
      {"second begin marker before the end", B + "\n" + W + "\nmine\n" + B + "\n" + E + "\n",
       "第 1 行的开始标记之后没有结束标记", true},
      {"end marker before the begin marker", "a\n" + E + "\nmine\n" + B + "\n" + E + "\n",
       "第 2 行的结束标记之前没有开始标记", false},
  };
  using Operation = std::function<Status(ShellManager&)>;
  const std::pair<const char*, Operation> operations[] = {
      {"add_export", [](ShellManager& s) { return s.add_export("A", "1"); }},
      {"delete_export", [](ShellManager& s) { return s.delete_export("MINE"); }},
      {"add_echo_environment", [](ShellManager& s) { return s.add_echo_environment("Dev", "e1"); }},
      {"add_path", [](ShellManager& s) { return s.add_path("/opt/x"); }},
      {"delete_path", [](ShellManager& s) { return s.delete_path("/opt/x"); }},
      {"clear", [](ShellManager& s) { return s.clear_shell_environment_block_content(); }},
  };
  auto shell = launch();
  for (const auto& c : cases) {
    test::write_file(home / ".bashrc", c.text);
    // Two good backups from earlier changes, older than anything written now.
    for (const char* name : {".bashrc.envbak100", ".bashrc.envbak200"}) {
      test::write_file(home / name, std::string("good ") + name);
      fs::last_write_time(home / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const std::string before = folder_listing(home.path());
    for (const auto& [op, run] : operations) {
      auto done = run(**shell->lock());
      ASSERT_FALSE(done.ok()) << c.name << ", " << op;
      EXPECT_EQ(done.error().message(), "环境变量块损坏") << c.name << ", " << op;
      EXPECT_EQ(done.error().chain().at(1), "\"" + (home / ".bashrc").string() + "\" " + c.detail +
                                                "；文件未作修改，请修复后重试")
          << c.name << ", " << op;
      EXPECT_EQ(folder_listing(home.path()), before) << c.name << ", " << op << ": something was written";
    }
    auto activated = activate(environments(shell), env("e1", "Dev"));
    ASSERT_FALSE(activated.ok()) << c.name;
    EXPECT_EQ(activated.error().message(), "清除shell环境块失败: 环境变量块损坏: \"" + (home / ".bashrc").string() +
                                               "\" " + c.detail + "；文件未作修改，请修复后重试")
        << "the reply names the file and the line";
    if (c.launch_refuses) {
      auto relaunched = ShellManager::create(home.path());
      ASSERT_FALSE(relaunched.ok()) << c.name << ": a launch must not guess where the block ends";
      EXPECT_EQ(relaunched.error().message(), "环境变量块损坏");
    }
    fs::remove(home / ".quoma/envs/e1/environment.json");
    EXPECT_EQ(folder_listing(home.path()), before) << c.name << ": the activation or launch wrote something";
  }
}

TEST_F(DamagedProfiles, AStrayEndMarkerIsDroppedByALaunchAndNothingElseIs) {
  test::write_file(home / ".bashrc", "a\n" + E + "\nmine\n");
  launch();
  EXPECT_EQ(bashrc(), "a\nmine\n" + B + "\n" + W + "\n" + E + "\n");
}

// A block deleted by hand: the next insertion gives the profile a new block instead of
// answering success without writing anything.
TEST_F(DamagedProfiles, AnActivationIntoAProfileWithoutABlockWritesOne) {
  auto shell = launch();
  test::write_file(home / ".bashrc", "mine\n");
  ASSERT_TRUE(activate(environments(shell), env("e1", "Dev")).ok());
  EXPECT_EQ(bashrc(), "mine\n\n" + B + "\n" + W + "\necho Quoma: Current environment is \"Dev, e1\"\n" + E + "\n");
}

}  // namespace
}  // namespace quoma
