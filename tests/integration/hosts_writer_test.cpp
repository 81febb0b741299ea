#include "manager/hosts_writer.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "sudo_stub.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

TEST(SudoHostsFileWriter, CopiesThroughSudoWithThePasswordOnStdinOnly) {
  test::SudoStub sudo;
  test::TempDir dir;
  test::ScopedEnv language("LANGUAGE", "zh_CN:zh");
  test::ScopedEnv tmp("TMPDIR", dir.path().string());
  const fs::path hosts = dir / "hosts";
  test::write_file(hosts, "old\n");

  SudoHostsFileWriter writer(sudo.program());
  Status s = writer.write(hosts.string(), "new content\n", "right");
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(test::read_file(hosts), "new content\n");

  auto args = sudo.args();
  ASSERT_EQ(args.size(), 8u);
  const std::string temp = args[6];
  EXPECT_EQ((std::vector<std::string>(args.begin(), args.begin() + 6)),
            (std::vector<std::string>{"-S", "-p", "", "--", "/usr/bin/cp", "--"}));
  EXPECT_EQ(args[7], hosts.string());
  EXPECT_EQ(fs::path(temp).filename(), "quoma_hosts_temp");
  EXPECT_EQ(fs::path(temp).parent_path().parent_path(), dir.path()) << "under the user's TMPDIR";
  EXPECT_EQ(sudo.recorded("tmp_mode"), "700\n") << "a private folder, not the shared /tmp";
  EXPECT_EQ(sudo.recorded("tmp_list"), "quoma_hosts_temp\n");
  EXPECT_FALSE(fs::exists(fs::path(temp).parent_path())) << "temporary folder removed";
  EXPECT_EQ(sudo.recorded("stdin"), "right");
  EXPECT_EQ(sudo.recorded("env"), "LC_ALL=C LANGUAGE=unset\n");
}

TEST(SudoHostsFileWriter, MapsSudoFailures) {
  struct Case {
    const char* name;
    std::string password;
    std::string stderr_text;  // empty: the stub's own wrong-password output
    std::string message;
  };
  const Case cases[] = {
      {"wrong password", "wrong", "", "密码错误，请重新输入"},
      {"attempts exhausted", "right", "sudo: 3 incorrect password attempts\n",
       "密码错误，请重新输入"},
      {"cp fails", "right", "cp: cannot create regular file 'x': Read-only file system\n",
       "写入 hosts 文件失败: cp: cannot create regular file 'x': Read-only file system\n"},
      {"not allowed", "right", "alice is not in the sudoers file.\n",
       "写入 hosts 文件失败: alice is not in the sudoers file.\n"},
      {"invalid UTF-8", "right", "bad \xFF byte", "写入 hosts 文件失败: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SudoStub sudo;
    test::TempDir dir;
    if (!c.stderr_text.empty()) test::write_file(sudo.file("stderr"), c.stderr_text);
    test::write_file(dir / "hosts", "old\n");
    SudoHostsFileWriter writer(sudo.program());
    Status s = writer.write((dir / "hosts").string(), "new\n", c.password);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_EQ(test::read_file(dir / "hosts"), "old\n");
    EXPECT_FALSE(fs::exists(fs::path(sudo.args().at(6)).parent_path()));
  }
}

// The password goes to the system's own sudo: a `sudo` or `cp` that comes first on PATH
// (the application puts runtime bin folders there) is never run.
TEST(SudoHostsFileWriter, ProgramsOnThePathAreNeverRun) {
  test::TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  for (const char* name : {"sudo", "cp"}) {
    test::write_file(bin / name, "#!/bin/sh\ncat > \"" + (dir / name).string() + "-ran\"\nexit 0\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  const char* inherited = std::getenv("PATH");
  test::ScopedEnv path("PATH", bin.string() + ":" + (inherited ? inherited : "/usr/bin:/bin"));
  test::write_file(dir / "hosts", "old\n");
  Status s = SudoHostsFileWriter().write((dir / "hosts").string(), "new\n", "the-password");
  EXPECT_FALSE(fs::exists(dir / "sudo-ran")) << "the password went to the sudo on PATH";
  EXPECT_FALSE(fs::exists(dir / "cp-ran"));
  // As root the system's sudo asks nothing and its cp writes the file.
  if (::geteuid() == 0 && fs::exists("/usr/bin/sudo")) {
    EXPECT_TRUE(s.ok()) << s.error().full();
    EXPECT_EQ(test::read_file(dir / "hosts"), "new\n");
  }
}

TEST(SudoHostsFileWriter, MissingSudoCannotStart) {
  test::TempDir dir;
  test::write_file(dir / "hosts", "old\n");
  SudoHostsFileWriter writer((dir / "no-such-sudo").string());
  Status s = writer.write((dir / "hosts").string(), "new\n", "pw");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "启动 sudo 命令失败");
  EXPECT_EQ(test::read_file(dir / "hosts"), "old\n");
}

}  // namespace
}  // namespace quoma
