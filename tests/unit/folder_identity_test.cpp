// Where paths lead, by device and inode: links onto a folder and names not made yet.
#include "core/folder_identity.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

TEST(FolderIdentity, ContainmentFollowsLinksAndNamesNotMadeYet) {
  test::TempDir dir;
  fs::create_directories(dir / "a/data/base");
  fs::create_directories(dir / "b");
  fs::create_symlink(dir / "a/data", dir / "b/link");
  fs::create_symlink(dir / "a", dir / "b/up");
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
    bool same;
  };
  const Case cases[] = {
      {"a/data", "a/data", true, true},
      {"b/link", "a/data", true, true},  // a link onto the folder is the folder
      {"b/link/base", "a/data", true, false},
      {"b/up/data", "b/link", true, true},  // links at two levels
      {"a/data", "b/link/base", false, false},
      {"a/data/new/deeper", "b/link/new", true, false},  // below a link, not made yet
      {"b/link/new", "a/data/new", true, true},
      {"a/datum", "a/data", false, false},  // a sibling sharing the prefix
      {"b", "a", false, false},
  };
  for (const auto& c : cases) {
    const auto inner = folder_chain(dir / c.inner);
    const auto outer = folder_chain(dir / c.outer);
    EXPECT_EQ(entry_within(inner, outer), c.within) << c.inner << " in " << c.outer;
    EXPECT_EQ(same_entry_key(inner, outer), c.same) << c.inner << " is " << c.outer;
  }
}

TEST(FolderIdentity, ARelativeOrEmptyPathNamesNothing) {
  EXPECT_TRUE(folder_chain("").empty());
  EXPECT_TRUE(folder_chain("a/b").empty());
  EXPECT_FALSE(entry_within(folder_chain("a"), folder_chain("/")));
  EXPECT_TRUE(entry_within(folder_chain("/no/such/folder"), folder_chain("/")));
}

}  // namespace
}  // namespace quoma
