// A folder removed with what it holds, leaving what the caller keeps and what links lead to.
#include "core/tree_removal.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

// stat follows symlinks, so a link yields the id of its target. The path has to exist when this is
// called: a failed stat only records a test failure, and the zeroed st then gives an id of 0, 0.
EntryId id_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_dev, st.st_ino};
}

TEST(TreeRemoval, RemovesEverythingAndNothingALinkLeadsTo) {
  test::TempDir dir;
  fs::create_directories(dir / "doomed/a/b");
  fs::create_directories(dir / "outside");
  test::write_file(dir / "doomed/a/b/file", "x");
  test::write_file(dir / "outside/kept", "y");
  fs::create_symlink(dir / "outside", dir / "doomed/a/to-outside");
  const TreeRemoval r = remove_tree(dir / "doomed");
  EXPECT_TRUE(r.whole());
  EXPECT_EQ(r.removed, 5u);  // a, b, file, the link, the root
  EXPECT_FALSE(fs::exists(dir / "doomed"));
  EXPECT_EQ(test::read_file(dir / "outside/kept"), "y");
  // A path that does not exist counts as a whole removal, not as an error.
  EXPECT_TRUE(remove_tree(dir / "never-there").whole());
}

TEST(TreeRemoval, AKeptFolderStaysWithTheFoldersAboveItAndIsNamed) {
  test::TempDir dir;
  fs::create_directories(dir / "doomed/shared/other-data");
  fs::create_directories(dir / "doomed/mine");
  test::write_file(dir / "doomed/shared/other-data/PG_VERSION", "15");
  test::write_file(dir / "doomed/mine/file", "x");
  // Taken before the removal, while the folder is certain to exist for stat.
  const EntryId keep[] = {id_of(dir / "doomed/shared/other-data")};
  const TreeRemoval r = remove_tree(dir / "doomed", keep);
  // ASSERT rather than EXPECT, because left[0] below must not be read from an empty list.
  ASSERT_EQ(r.left.size(), 1u);
  EXPECT_EQ(r.left[0].path, dir / "doomed/shared/other-data");
  EXPECT_EQ(test::read_file(dir / "doomed/shared/other-data/PG_VERSION"), "15");
  EXPECT_FALSE(fs::exists(dir / "doomed/mine"));
  // The 2 are mine/file and mine. The folders doomed and shared stay because they hold the kept
  // one, yet only the kept folder is listed in left.
  EXPECT_EQ(removal_summary(r), "已删除 2 项；保留了: \"" + (dir / "doomed/shared/other-data").string() +
                                    "\"（属于另一条服务数据）");
  // Kept as the root itself: nothing goes.
  const EntryId root[] = {id_of(dir / "doomed")};
  // Works on what the first call left behind, so doomed still has shared/other-data in it.
  EXPECT_EQ(remove_tree(dir / "doomed", root).removed, 0u);
  EXPECT_TRUE(fs::exists(dir / "doomed/shared"));
}

TEST(TreeRemoval, APreviewRemovesNothingAndFindsWhatWouldStay) {
  test::TempDir dir;
  fs::create_directories(dir / "doomed/keep/inner");
  test::write_file(dir / "doomed/file", "x");
  const EntryId keep[] = {id_of(dir / "doomed/keep")};
  const TreeRemoval preview = removal_preview(dir / "doomed", keep);
  EXPECT_TRUE(fs::exists(dir / "doomed/file"));
  ASSERT_EQ(preview.left.size(), 1u);
  EXPECT_EQ(preview.left[0].path, dir / "doomed/keep");
  // A preview also takes a plain file as its root; with no keep list nothing would stay, and the
  // file is still there afterwards.
  EXPECT_TRUE(removal_preview(dir / "doomed/file").whole());
  EXPECT_TRUE(fs::exists(dir / "doomed/file"));
}

}  // namespace
}  // namespace quoma
