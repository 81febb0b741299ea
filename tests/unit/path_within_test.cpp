// Paths compared as written: containment, cleaning and sameness, without the file system.
#include "core/path_within.hpp"

#include <gtest/gtest.h>

namespace quoma {
namespace {

namespace fs = std::filesystem;

TEST(PathWithin, ComparesWholeNamesOfCleanedPaths) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},  // the folder itself
      {"/a/b/c", "/a/b", true},
      {"/a", "/a/b", false},
      {"/a/bc", "/a/b", false},  // a sibling sharing the prefix
      {"/a/b", "/a/bc", false},
      {"/a/b.d", "/a/b", false},
      {"/a/b/", "/a/b", true},  // trailing separators
      {"/a/b", "/a/b/", true},
      {"/a/b/c/", "/a/b//", true},
      {"/a//b", "/a/b", true},
      {"/a/./b", "/a/b", true},  // "." and ".." taken out
      {"/a/b/.", "/a/b", true},
      {"/a/b/../c", "/a/b", false},
      {"/a/b/../b/c", "/a/b", true},
      {"/a/b/..", "/a", true},
      {"/a/b/..", "/a/b", false},
      {"/a/b", "/a/c/../b", true},
      {"/..", "/", true},
      {"/../a", "/a", true},
      {"/x", "/", true},  // the root holds every absolute path
      {"/", "/a", false},
      {"a/b", "/a", false},  // relative against absolute, either way
      {"/a/b", "a", false},
      {"a/b", "a", true},
      {"./a", "a", true},
      {"a", ".", true},
      {".", ".", true},
      {"../a", ".", false},
      {"..", ".", false},
      {"a/../..", ".", false},
      {"a/../../b", "..", true},
      {"a", "..", false},
      {"", "/", false},  // an empty path is no path
      {"/a", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " within " << c.outer;
}

TEST(PathWithin, CleaningKeepsWhatTheFileSystemWouldName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/a//b", "/a/b"}, {"/..", "/"}, {"/", "/"},
      {"a/b/", "a/b"},   {"a/..", "."},           {"../a/", "../a"}, {"", ""},
  };
  for (const auto& [given, cleaned] : cases) EXPECT_EQ(cleaned_path(given), fs::path(cleaned)) << given;
  EXPECT_TRUE(same_path("/a/b/", "/a/./b"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  EXPECT_FALSE(same_path("a/b", "/a/b"));
}

}  // namespace
}  // namespace quoma
