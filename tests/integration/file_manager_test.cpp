// open_in_file_manager with stub openers on PATH: folders are opened, files are revealed
// (never handed to xdg-open), missing paths fall back to their folder.
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "support/stub_program.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

using test::ScopedEnv;
using test::TempDir;
using Calls = std::vector<std::vector<std::string>>;

// Waits for the asynchronous reply. Failures of the command itself are expected as JSON with a
// message, so a rejected reply fails the test here.
Json open_through_command(const std::string& path) {
  std::promise<Reply> p;
  auto f = p.get_future();
  dispatch_command(command_table(), "open_in_file_manager", {{"path", path}}, nullptr,
                   [&p](Reply r) { p.set_value(std::move(r)); });
  Reply r = f.get();
  EXPECT_FALSE(r.rejected) << r.text;
  return Json::parse(r.text);
}

class OpenInFileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin.path());
    test::write_stub(bin.path(), "xdg-open");
    std::filesystem::create_directories(work / "folder");
    // A script is the telling case: handing it to an opener could run it, where the folder alone
    // is expected.
    test::write_file(work / "folder" / "file.sh", "#!/bin/sh\necho should never run\n");
  }
  // The opener may still be running when the reply arrives, so its record is waited for, not read
  // at once.
  Calls opened(std::size_t count = 1) { return test::wait_for_stub_calls(bin.path(), "xdg-open", count); }
  static constexpr const char* kSuccess = R"({"success":true,"message":"打开文件管理器成功","data":null})";

  TempDir bin, work;
  ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  // No session bus: ShowItems cannot answer, so a file falls back to its folder.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quoma-test-bus"};
};

TEST_F(OpenInFileManager, FolderIsOpened) {
  auto folder = (work / "folder").string();
  // Parsing and dumping the expected text evens out formatting, so the whole reply is compared,
  // the null data included.
  EXPECT_EQ(open_through_command(folder).dump(), Json::parse(kSuccess).dump());
  EXPECT_EQ(opened(), (Calls{{folder}}));
}

TEST_F(OpenInFileManager, FileIsRevealedNotOpened) {
  EXPECT_EQ(open_through_command((work / "folder" / "file.sh").string())["success"], true);
  EXPECT_EQ(opened(), (Calls{{(work / "folder").string()}}));
}

TEST_F(OpenInFileManager, LinkToAFileIsRevealedToo) {
  // The link and its target lie in different folders. The expected folder is the one holding the
  // link, so the path must not be resolved to its target first.
  std::filesystem::create_symlink(work / "folder" / "file.sh", work / "link");
  EXPECT_EQ(open_through_command((work / "link").string())["success"], true);
  EXPECT_EQ(opened(), (Calls{{work.path().string()}}));
}

TEST_F(OpenInFileManager, MissingFileOpensItsFolder) {
  EXPECT_EQ(open_through_command((work / "folder" / "gone.txt").string())["success"], true);
  EXPECT_EQ(opened(), (Calls{{(work / "folder").string()}}));
}

TEST_F(OpenInFileManager, RelativeFolderIsMadeAbsolute) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The working directory belongs to the whole process. It is restored before the checks, and only
  // after the reply has come, since the command resolves the relative path while it runs.
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  auto reply = open_through_command("folder");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(opened(), (Calls{{(work / "folder").string()}}));
}

TEST_F(OpenInFileManager, MissingPathsAnswerTheirTexts) {
  // An empty path has its own text; the other two cases name both the path and its parent as
  // missing.
  EXPECT_EQ(open_through_command("")["message"], "打开文件管理器失败: 路径不存在: ");
  EXPECT_EQ(open_through_command("no-such-name-here")["message"],
            "打开文件管理器失败: 路径及其父目录均不存在: no-such-name-here");
  // The parent, nope, is missing too, so the fallback used for gone.txt above has no folder to
  // open.
  auto deep = (work / "nope" / "gone").string();
  EXPECT_EQ(open_through_command(deep)["message"], "打开文件管理器失败: 路径及其父目录均不存在: " + deep);
  EXPECT_TRUE(test::stub_calls(bin.path(), "xdg-open").empty());
}

TEST_F(OpenInFileManager, OpenerThatFailsStillCountsAsOpened) {
  // The stub now exits with 3: success means that the opener was started, and its exit code does
  // not count.
  test::write_stub(bin.path(), "xdg-open", 3);
  EXPECT_EQ(open_through_command(work.path().string())["success"], true);
}

TEST_F(OpenInFileManager, OpenerThatCannotStartIsAnError) {
  TempDir empty;
  // Replaces the fixture's PATH with a single empty folder for this test, so no xdg-open can be
  // found and the start itself fails.
  ScopedEnv no_opener{"PATH", empty.path().string()};
  EXPECT_EQ(open_through_command(work.path().string())["message"], "打开文件管理器失败: 在 Finder 中打开路径失败");
}

}  // namespace
}  // namespace quoma
