// The profile files themselves: launch rewrite, backups, the atomic replacement and the
// line operations, in a temporary home folder.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "manager/profile_writer.hpp"
#include "manager/shell_block.hpp"
#include "manager/shell_manager.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;
using shell_block::kBegin;
using shell_block::kEnd;
using shell_block::kWarning;

// Runs ShellManager and the atomic profile writer on real .bashrc and .zshrc files and compares
// the results byte for byte, so a stray blank line or a changed line end fails a test. Where a
// test needs the manager, a launch comes first: it leaves an empty managed block in both profiles,
// and later adds, deletes and applied changes edit that block. Backups land beside the profile and
// are found by listing its folder. Tests of a refused or failed write compare the files with their
// earlier bytes.
const std::string kEmptyBlock = shell_block::new_block();

// Sorted by name because a directory iterator has no fixed order. This is text order, not age:
// .envbak1700 comes before .envbak200.
std::vector<std::string> backups_of(const fs::path& profile) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(profile.parent_path())) {
    if (is_backup_name(e.path().filename().string(), profile.filename().string())) {
      out.push_back(e.path().filename().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ShellProfiles : public ::testing::Test {
 protected:
  // The files are rewritten inside create, so a test may call this for its effect on disk alone
  // and drop the manager.
  ShellManager launch() {
    auto made = ShellManager::create(home.path());
    EXPECT_TRUE(made.ok()) << made.error().full();
    return std::move(made).value();
  }
  std::string bashrc() { return test::read_file(home / ".bashrc"); }
  std::string zshrc() { return test::read_file(home / ".zshrc"); }
  // Ends at the end marker without a line feed, so callers add "\n" or "\r\n" themselves;
  // block({}) is the begin marker, the warning and the end marker.
  std::string block(const std::vector<std::string>& lines) {
    std::string out = std::string(kBegin) + "\n" + std::string(kWarning);
    for (const auto& l : lines) out += "\n" + l;
    return out + "\n" + std::string(kEnd);
  }

  test::TempDir home;
};

TEST_F(ShellProfiles, LaunchCreatesMissingProfilesAndBacksUpExistingOnes) {
  test::write_file(home / ".bashrc", "alias ll='ls -l'\n");
  launch();
  EXPECT_EQ(zshrc(), kEmptyBlock);
  EXPECT_TRUE(backups_of(home / ".zshrc").empty()) << "a created profile gets no backup";
  EXPECT_EQ(bashrc(), "alias ll='ls -l'\n" + kEmptyBlock);
  auto backups = backups_of(home / ".bashrc");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(test::read_file(home / backups[0]), "alias ll='ls -l'\n");
  EXPECT_FALSE(fs::exists(home / ".bashrc.tmp"));

  // A second launch over the empty block, then one export, so that the third launch has a line to
  // remove.
  auto manager = launch();
  ASSERT_TRUE(manager.add_export("A", "1").ok());
  launch();
  EXPECT_EQ(bashrc(), "alias ll='ls -l'\n" + block({}) + "\n") << "the next launch empties the block";
}

TEST_F(ShellProfiles, BackupsArePrunedToTheTwoNewestOfThatProfile) {
  const std::string name = ".bashrc";
  test::write_file(home / name, "x\n");
  auto now = fs::file_time_type::clock::now();
  // Times are set by hand because files written in one run would be nearly the same age. The last
  // two names belong to other profiles and are the oldest, so pruning that ignored the profile
  // name would take them first.
  const struct {
    const char* file;
    int age_hours;
  } existing[] = {{".bashrc.envbak100", 3}, {".bashrc.envbak200", 1}, {".bashrc.envbak", 2},
                  {".bashrc.old.envbak123", 9}, {".zshrc.envbak100", 9}};
  for (const auto& e : existing) {
    test::write_file(home / e.file, e.file);
    fs::last_write_time(home / e.file, now - std::chrono::hours(e.age_hours));
  }
  ASSERT_TRUE(write_content_atomic_for_path(home / name, "y\n").ok());
  auto kept = backups_of(home / name);
  ASSERT_EQ(kept.size(), 2u);
  // The new backup is named by the clock with a number starting with 1, so it sorts before
  // .envbak200 and sits at index 0.
  EXPECT_EQ(kept[1], ".bashrc.envbak200") << "the newest old backup stays";
  EXPECT_NE(kept[0].find(".bashrc.envbak1"), std::string::npos) << "the new one, named by the clock";
  EXPECT_TRUE(fs::exists(home / ".bashrc.old.envbak123")) << "not a backup of .bashrc";
  EXPECT_TRUE(fs::exists(home / ".zshrc.envbak100")) << "another profile's backups stay";
  EXPECT_FALSE(fs::exists(home / ".bashrc.envbak")) << "a bare .envbak counts and is pruned";

  // What follows .envbak is free, even a letter or nothing; what precedes it must be exactly the
  // profile's name, so .bashrc.old and .bashrcx do not match.
  const struct {
    const char* file;
    bool backup;
  } names[] = {{".bashrc.envbak", true},       {".bashrc.envbak17", true}, {".bashrc.envbakX", true},
               {".bashrc.old.envbak1", false}, {".bashrc.tmp", false},     {".bashrcx.envbak1", false},
               {".zshrc.envbak1", false}};
  for (const auto& n : names) EXPECT_EQ(is_backup_name(n.file, ".bashrc"), n.backup) << n.file;
}

TEST_F(ShellProfiles, RewriteKeepsPermissionBitsAndWritesThroughALink) {
  test::write_file(home / ".bashrc", "private\n");
  // 0600 here and 0640 below both differ from the 0644 that a newly created file would usually get
  // under umask 022, so keeping them shows that the old bits were carried over.
  fs::permissions(home / ".bashrc", fs::perms(0600));
  test::write_file(home / "dotfiles" / "zshrc", "from dotfiles\n");
  fs::permissions(home / "dotfiles" / "zshrc", fs::perms(0640));
  // The target is relative and resolves from the link's own folder, home.
  fs::create_symlink("dotfiles/zshrc", home / ".zshrc");
  ::umask(022);

  launch();

  struct stat st{};
  ASSERT_EQ(::stat((home / ".bashrc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(fs::is_symlink(home / ".zshrc")) << "the link stays a link";
  EXPECT_EQ(test::read_file(home / "dotfiles" / "zshrc"), "from dotfiles\n" + kEmptyBlock);
  ASSERT_EQ(::stat((home / "dotfiles" / "zshrc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The backup lies beside the link and carries its name, not beside the file in dotfiles.
  EXPECT_EQ(backups_of(home / ".zshrc").size(), 1u);
}

// Files may not grow past `bytes` while it lives (the tests run as root, so permission
// bits cannot make a write fail).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes = 8) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with EFBIG, which the
    // code under test can report.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    // Only the soft limit drops. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // The limit goes back before the handler, so the default action is never in force while the
  // small limit is.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(ShellProfiles, AFailedWriteLeavesTheProfileAsItWas) {
  test::write_file(home / ".bashrc", "old\n");
  Status written;
  {
    // With the default of 8 bytes the backup of "old\n" (4 bytes) fits and the new content (31
    // bytes) does not, so the failure falls on the temporary file. The limit holds for the whole
    // process, hence the scope that ends it before the checks.
    FileSizeLimit limit;
    written = write_content_atomic_for_path(home / ".bashrc", "new content, too long to write\n");
  }
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "写入临时文件失败");
  EXPECT_EQ(bashrc(), "old\n");
  EXPECT_EQ(backups_of(home / ".bashrc").size(), 1u) << "the backup taken first remains";
  for (const auto& e : fs::directory_iterator(home.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
  }
}

// A change that .bashrc took and .zshrc could not: .bashrc gets its old bytes back.
TEST_F(ShellProfiles, AWriteThatFailsOnTheSecondProfilePutsTheFirstBack) {
  // 4097 bytes of comment put .zshrc over the 1024-byte limit set below, while .bashrc holds just
  // the block and its new lines. The launch must come before the limit, as it rewrites .zshrc too.
  test::write_file(home / ".zshrc", std::string(4096, '#') + "\n");
  auto manager = launch();
  const std::string bash = bashrc(), zsh = zshrc();
  Status written;
  {
    FileSizeLimit limit(1024);
    ShellManager::BlockChange change;
    change.add_export("NODE_PATH", "/n", "设置环境变量 NODE_PATH 失败").add_path("/opt/n/bin");
    written = manager.apply(change);
  }
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message().find(".zshrc"), std::string::npos) << written.error().message();
  EXPECT_NE(written.error().message().find("File too large"), std::string::npos) << written.error().message();
  EXPECT_EQ(bashrc(), bash);
  EXPECT_EQ(zshrc(), zsh);
}

TEST_F(ShellProfiles, LineOperationsOnMissingAndDamagedProfiles) {
  auto manager = launch();
  // The three calls treat a missing profile differently: clearing fails, adding a line creates the
  // file, and removing a line succeeds without creating it.
  fs::remove(home / ".zshrc");
  auto cleared = manager.clear_shell_environment_block_content();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().message(), "读取 Shell 配置文件失败");
  ASSERT_TRUE(manager.add_line_to_file(home / ".zshrc", "export A=\"1\"").ok());
  EXPECT_EQ(zshrc(), "\n" + block({"export A=\"1\""}) + "\n") << "created with a block holding the line";
  ASSERT_TRUE(manager.remove_line_from_file(home / "never", "x").ok());
  EXPECT_FALSE(fs::exists(home / "never"));

  // A stray end marker ahead of a sound block: the add is refused although a complete block
  // follows.
  const std::string damaged = "a\n" + std::string(kEnd) + "\n" + block({}) + "\n";
  test::write_file(home / ".bashrc", damaged);
  auto added = manager.add_line_to_file(home / ".bashrc", "export A=\"1\"");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message(), "环境变量块损坏");
  EXPECT_EQ(bashrc(), damaged);

  const std::string two = "a\n" + block({"export A=\"1\""}) + "\nmine\n" + block({}) + "\n";
  test::write_file(home / ".bashrc", two);
  auto second = manager.add_line_to_file(home / ".bashrc", "export B=\"2\"");
  ASSERT_FALSE(second.ok()) << "a second block is refused, not guessed at";
  EXPECT_EQ(second.error().full(), "环境变量块损坏: \"" + (home / ".bashrc").string() +
                                       "\" 第 2 行和第 7 行各有一个开始标记：只能有一个环境变量块；文件未作修改，请修复后重试");
  EXPECT_EQ(bashrc(), two);
  EXPECT_FALSE(ShellManager::create(home.path()).ok()) << "a launch does not remove both blocks either";
  EXPECT_EQ(bashrc(), two);

  // Line ends are mixed on purpose: CRLF outside the block, LF inside it. The text passed to the
  // removal is just the start of the line, without its value.
  test::write_file(home / ".bashrc", "a\r\n" + block({"export A=\"1\""}) + "\r\n");
  ASSERT_TRUE(manager.remove_line_from_file(home / ".bashrc", "export A=").ok());
  EXPECT_EQ(bashrc(), "a\r\n" + block({}) + "\r\n") << "line ends kept as they were";
}

// Bytes outside the block stay as they are, CRLF and Latin-1 included, through a launch,
// an activation's lines and their removal; every backup holds the text before its change,
// also for two changes in one second.
TEST_F(ShellProfiles, BytesOutsideTheBlockAndBackupsAreKeptExactly) {
  // A lone \xE9 byte is not valid UTF-8, so a rewrite that decoded the text and encoded it again
  // would change or reject it.
  const std::string user = "alias ll='ls -l'\r\n# caf\xE9\r\nexport EDITOR=vi\r\n";
  test::write_file(home / ".bashrc", user);
  auto manager = launch();
  const std::string launched = user + kEmptyBlock;
  EXPECT_EQ(bashrc(), launched);
  // Collects the text before each of the three changes: the launch, the apply of `on` and the
  // apply of `off`.
  std::vector<std::string> before{user, launched};
  ShellManager::BlockChange on;
  on.add_export("NODE_PATH", "/n").add_path("/opt/n/bin");
  ASSERT_TRUE(manager.apply(on).ok());
  before.push_back(bashrc());
  EXPECT_EQ(bashrc(), user + "\n" + block({"export NODE_PATH=\"/n\"", "export PATH=\"/opt/n/bin:$PATH\""}) + "\n");
  ShellManager::BlockChange off;
  // Undoing both lines must also take out the blank line that the first apply put ahead of the
  // block, or the text would not equal `launched`.
  off.delete_export("NODE_PATH").delete_path("/opt/n/bin");
  ASSERT_TRUE(manager.apply(off).ok());
  EXPECT_EQ(bashrc(), launched);
  // The two newest backups: the texts before the last two changes, whatever the clock says.
  std::vector<std::string> kept;
  for (const auto& name : backups_of(home / ".bashrc")) kept.push_back(test::read_file(home / name));
  std::sort(kept.begin(), kept.end());
  // Three changes made three backups and two are kept, so the user's original text, before[0], has
  // been pruned. Contents are compared, not names, as the names depend on the clock.
  std::vector<std::string> want{before[1], before[2]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(kept, want);
}

// A profile the user made read-only is refused, naming it, before any profile is written.
TEST_F(ShellProfiles, AReadOnlyProfileIsRefusedAndNothingIsWritten) {
  auto manager = launch();
  // Root can write to a 0444 file, so under root the refusal has to come from looking at the mode
  // bits, not from a failed open.
  fs::permissions(home / ".zshrc", fs::perms(0444));
  const std::string bash = bashrc(), zsh = zshrc();
  const auto bash_backups = backups_of(home / ".bashrc");
  ShellManager::BlockChange change;
  // The third argument becomes the front of the error message, ahead of the cause.
  change.add_export("NODE_PATH", "/n", "设置环境变量 NODE_PATH 失败");
  auto refused = manager.apply(change);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "设置环境变量 NODE_PATH 失败: Shell 配置文件不可写: \"" +
                                           (home / ".zshrc").string() +
                                           "\" 是只读文件；文件未作修改，请为它加上写权限后重试");
  EXPECT_EQ(bashrc(), bash);
  EXPECT_EQ(zshrc(), zsh);
  // An unchanged list shows that not even a backup of .bashrc was taken before .zshrc was refused.
  EXPECT_EQ(backups_of(home / ".bashrc"), bash_backups);
  struct stat st{};
  ASSERT_EQ(::stat((home / ".zshrc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(ShellProfiles, ExportsAndTheEchoLineReplaceTheirEarlierLines) {
  auto manager = launch();
  ASSERT_TRUE(manager.add_export("A", "1").ok());
  // AB starts with the same letter as A, so it shows that replacing or deleting A matches the
  // whole name. The second A is written at the end, which gives the order AB, A.
  ASSERT_TRUE(manager.add_export("AB", "2").ok());
  ASSERT_TRUE(manager.add_export("A", "3").ok());
  ASSERT_TRUE(manager.add_echo_environment("dev", "e1").ok());
  // Replaces the earlier echo line although both name and id differ: a block holds one such line.
  ASSERT_TRUE(manager.add_echo_environment("My Env", "e2").ok());
  const std::string want = "\n" + block({"export AB=\"2\"", "export A=\"3\"",
                                         "echo Quoma: Current environment is \"My Env, e2\""}) + "\n";
  EXPECT_EQ(bashrc(), want);
  EXPECT_EQ(zshrc(), want);

  // Deleting a name that is not there succeeds and leaves the text alone.
  ASSERT_TRUE(manager.delete_export("MISSING").ok());
  EXPECT_EQ(bashrc(), want);
  auto refused = manager.add_export("BAD NAME", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(bashrc(), want) << "a refused name touches neither profile";
  ASSERT_TRUE(manager.delete_export("A").ok());
  EXPECT_EQ(zshrc(), "\n" + block({"export AB=\"2\"", "echo Quoma: Current environment is \"My Env, e2\""}) + "\n");
}

TEST_F(ShellProfiles, SearchPathLineKeepsEachFolderOnceNewestFirst) {
  auto manager = launch();
  ASSERT_TRUE(manager.add_path("/opt/a").ok());
  ASSERT_TRUE(manager.add_path("/opt/b").ok());
  // Adding /opt/a again does not move it to the front: the order stays b, a.
  ASSERT_TRUE(manager.add_path("/opt/a").ok());
  EXPECT_EQ(bashrc(), "\n" + block({R"(export PATH="/opt/b:/opt/a:$PATH")"}) + "\n");

  // Present in .bashrc only: the next add changes .zshrc alone.
  test::write_file(home / ".zshrc", block({"export PATH='/x:/y'", "export PATH=\"/z:$PATH\""}));
  const std::string bash_before = bashrc();
  auto bash_backups = backups_of(home / ".bashrc");
  // .bashrc already lists /opt/b, so it is neither rewritten nor backed up. In .zshrc the folders
  // of both lines are joined in order, /x, /y, /z, with /opt/b in front and one $PATH at the end.
  ASSERT_TRUE(manager.add_path("/opt/b").ok());
  EXPECT_EQ(bashrc(), bash_before);
  EXPECT_EQ(backups_of(home / ".bashrc"), bash_backups);
  EXPECT_EQ(zshrc(), block({R"(export PATH="/opt/b:/x:/y:/z:$PATH")"}) + "\n")
      << "two hand-written lines become one in the written form";

  // .zshrc never had /opt/a; removing it there is no error.
  ASSERT_TRUE(manager.delete_path("/opt/a").ok());
  ASSERT_TRUE(manager.delete_path("/opt/b").ok());
  EXPECT_EQ(bashrc(), "\n" + block({}) + "\n") << "the last folder removed takes the line with it";
  EXPECT_EQ(manager.get_current_paths_from_file(home / ".zshrc").value(),
            (std::vector<std::string>{"/x", "/y", "/z"}));
  // The folders share one export line, which a line feed in a name would split.
  EXPECT_FALSE(manager.add_path("/bad\nline").ok());
}

}  // namespace
}  // namespace quoma
