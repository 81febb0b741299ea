#include "manager/hosts_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "sudo_stub.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A hosts file in a folder of its own, the user's temporary folder beside it.
struct WriterFixture {
  test::SudoStub sudo;
  test::TempDir dir;
  test::ScopedEnv tmp{"TMPDIR", (dir / "tmp").string()};
  const fs::path hosts = dir / "etc/hosts";
  const fs::path beside = dir / ("etc/.quoma_hosts_temp." + std::to_string(::getuid()));

  WriterFixture() {
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "etc");
    test::write_file(hosts, "old\n");
  }
  Status write(const std::string& password = "right") {
    return SudoHostsFileWriter(sudo.program()).write(hosts.string(), "new content\n", password);
  }
  // Each call's program after sudo's own arguments.
  std::vector<std::string> programs() const {
    std::vector<std::string> out;
    for (const auto& call : sudo.calls()) {
      auto at = call.find(" -- ");
      out.push_back(at == std::string::npos ? call : call.substr(at + 4, call.find(' ', at + 4) - at - 4));
    }
    return out;
  }
  bool temp_folder_gone() const { return fs::is_empty(dir / "tmp"); }
};

// The new file is made beside the old one with its owner and mode and renamed over it:
// another inode, never the old one truncated. Every call gets the password on its stdin.
TEST(SudoHostsFileWriter, ReplacesTheFileByARenameKeepingItsOwnerAndMode) {
  WriterFixture f;
  test::ScopedEnv language("LANGUAGE", "zh_CN:zh");
  ASSERT_EQ(::chmod(f.hosts.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(f.hosts.c_str(), 1234, 4321), 0);
  }
  const struct stat before = stat_of(f.hosts);

  Status s = f.write();
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(test::read_file(f.hosts), "new content\n");
  const struct stat after = stat_of(f.hosts);
  EXPECT_NE(after.st_ino, before.st_ino) << "renamed into place, not rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);

  auto calls = f.sudo.calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::string owner = std::to_string(before.st_uid), group = std::to_string(before.st_gid);
  EXPECT_TRUE(calls[0].starts_with("-S -p  -- /usr/bin/install -m 640 -o " + owner + " -g " + group + " -T -- " +
                                   (f.dir / "tmp").string() + "/quoma-hosts-"))
      << calls[0];
  EXPECT_TRUE(calls[0].ends_with("/quoma_hosts_temp " + f.beside.string())) << calls[0];
  EXPECT_EQ(calls[1], "-S -p  -- /usr/bin/mv -f -T -- " + f.beside.string() + " " + f.hosts.string());
  EXPECT_EQ(f.sudo.recorded("stdin"), "right\nright\n") << "the password, on stdin, for each call";
  EXPECT_EQ(f.sudo.recorded("tmp_mode"), "700\n") << "a private folder, not the shared /tmp";
  EXPECT_EQ(f.sudo.recorded("tmp_list"), "quoma_hosts_temp\n");
  EXPECT_EQ(f.sudo.recorded("env"), "LC_ALL=C LANGUAGE=unset\n");
  EXPECT_TRUE(f.temp_folder_gone());
  EXPECT_FALSE(fs::exists(f.beside));
}

// A hosts file that is a link: the file it names is replaced, the link stays a link.
TEST(SudoHostsFileWriter, ALinkedHostsFileHasItsTargetReplaced) {
  WriterFixture f;
  fs::rename(f.hosts, f.dir / "etc/hosts.real");
  fs::create_symlink("hosts.real", f.hosts);
  ASSERT_TRUE(f.write().ok());
  EXPECT_TRUE(fs::is_symlink(f.hosts));
  EXPECT_EQ(test::read_file(f.dir / "etc/hosts.real"), "new content\n");
}

// Where the rename is refused (a file mounted over it) the copy in place still writes the
// file; any other failure of the rename is reported. The file beside goes either way.
TEST(SudoHostsFileWriter, ARefusedRenameFallsBackToTheCopyInPlace) {
  struct Case {
    const char* mv_error;
    bool written;
    std::vector<std::string> programs;
  };
  const Case cases[] = {
      {"mv: cannot move 'a' to 'b': Device or resource busy\n", true,
       {"/usr/bin/install", "/usr/bin/mv", "/usr/bin/cp", "/usr/bin/rm"}},
      {"mv: cannot move 'a' to 'b': Invalid cross-device link\n", true,
       {"/usr/bin/install", "/usr/bin/mv", "/usr/bin/cp", "/usr/bin/rm"}},
      {"mv: cannot move 'a' to 'b': Permission denied\n", false, {"/usr/bin/install", "/usr/bin/mv", "/usr/bin/rm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mv_error);
    WriterFixture f;
    test::write_file(f.sudo.file("fail-mv"), c.mv_error);
    const auto inode = stat_of(f.hosts).st_ino;
    Status s = f.write();
    EXPECT_EQ(f.programs(), c.programs);
    EXPECT_FALSE(fs::exists(f.beside));
    EXPECT_TRUE(f.temp_folder_gone());
    if (c.written) {
      ASSERT_TRUE(s.ok()) << s.error().full();
      EXPECT_EQ(test::read_file(f.hosts), "new content\n");
      EXPECT_EQ(stat_of(f.hosts).st_ino, inode) << "copied into the file itself";
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), std::string("写入 hosts 文件失败: ") + c.mv_error);
      EXPECT_EQ(test::read_file(f.hosts), "old\n");
    }
  }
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
      {"install fails", "right", "install: cannot create regular file 'x': Read-only file system\n",
       "写入 hosts 文件失败: install: cannot create regular file 'x': Read-only file system\n"},
      {"not allowed", "right", "alice is not in the sudoers file.\n",
       "写入 hosts 文件失败: alice is not in the sudoers file.\n"},
      {"invalid UTF-8", "right", "bad \xFF byte", "写入 hosts 文件失败: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterFixture f;
    if (!c.stderr_text.empty()) test::write_file(f.sudo.file("stderr"), c.stderr_text);
    Status s = f.write(c.password);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_EQ(test::read_file(f.hosts), "old\n");
    EXPECT_EQ(f.sudo.calls().size(), 1u) << "nothing is tried after a refusal";
    EXPECT_TRUE(f.temp_folder_gone());
  }
}

// The password goes to the system's own sudo: a `sudo` or a program it runs that comes
// first on PATH (the application puts runtime bin folders there) is never run.
TEST(SudoHostsFileWriter, ProgramsOnThePathAreNeverRun) {
  test::TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const char* names[] = {"sudo", "cp", "install", "mv", "rm"};
  for (const char* name : names) {
    test::write_file(bin / name, "#!/bin/sh\ncat > \"" + (dir / name).string() + "-ran\"\nexit 0\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  const char* inherited = std::getenv("PATH");
  test::ScopedEnv path("PATH", bin.string() + ":" + (inherited ? inherited : "/usr/bin:/bin"));
  test::write_file(dir / "hosts", "old\n");
  Status s = SudoHostsFileWriter().write((dir / "hosts").string(), "new\n", "the-password");
  for (const char* name : names) EXPECT_FALSE(fs::exists(dir / (std::string(name) + "-ran"))) << name;
  // As root the system's sudo asks nothing and its programs write the file.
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
