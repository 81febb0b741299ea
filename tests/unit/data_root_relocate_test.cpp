// The paths inside a copied data root made to name the new root.
#include "manager/data_root_relocate.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

TEST(DataRootRelocate, RewritesPathsThatBeginWithTheOldRootOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"datadir = /r/old/envs/e/mariadb/10.11.6/data\n", "datadir = /r/new/envs/e/mariadb/10.11.6/data\n"},
      {"  dbPath: \"/r/old/envs/e/mongodb/7/data\"\n", "  dbPath: \"/r/new/envs/e/mongodb/7/data\"\n"},
      {"pid        \"/r/old/envs/e/nginx/1/nginx.pid\";", "pid        \"/r/new/envs/e/nginx/1/nginx.pid\";"},
      {"/r/old/a /r/old/b", "/r/new/a /r/new/b"},
      // Not the old root: a longer folder name, a deeper path, a word that merely contains it.
      {"datadir = /r/old2/data\n", "datadir = /r/old2/data\n"},
      {"datadir = /x/r/old/data\n", "datadir = /x/r/old/data\n"},
      {"# moved from/r/old/data\n", "# moved from/r/old/data\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(relocate_text(c.text, "/r/old", "/r/new"), c.expected) << c.text;
  // JSON: only whole string values that are the root or a path below it.
  EXPECT_EQ(relocate_text(R"({"A": "/r/old/x", "B": "/r/old", "C": "/r/old is mine", "D": "see /r/old/x"})", "/r/old",
                          "/r/new", PathText::Json),
            R"({"A": "/r/new/x", "B": "/r/new", "C": "/r/old is mine", "D": "see /r/old/x"})");
}

TEST(DataRootRelocate, RewritesTheRecordsAndServerFilesOfACopiedRoot) {
  test::TempDir dir;
  const fs::path copy = dir / "copy";
  const std::string old_root = "/srv/old/.quoma", new_root = "/srv/new root";  // JSON carries the blank as it is
  test::write_file(copy / "envs/e1/mariadb/10.11.6/my.cnf", "datadir = /srv/old/.quoma/envs/e1/mariadb/10.11.6/data\n");
  test::write_file(copy / "envs/e1/nginx/1.22.1/service.json",
                   "{\n  \"metadata\": {\n    \"NGINX_CONF\": \"/srv/old/.quoma/envs/e1/nginx/1.22.1/nginx.conf\"\n  }\n}");
  test::write_file(copy / "envs/e1/environment.json", "{\n  \"metadata\": {\"ROOT\": \"/srv/old/.quoma\"}\n}");
  test::write_file(copy / "envs/e1/nodejs/v20/notes.txt", "/srv/old/.quoma/x");

  // A blank cannot be written into my.cnf as it is: refused while such a file exists.
  auto refused = relocate_copied_root(copy, old_root, new_root);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("my.cnf"), std::string::npos) << refused.error().message();

  fs::remove(copy / "envs/e1/mariadb/10.11.6/my.cnf");
  ASSERT_TRUE(relocate_copied_root(copy, old_root + "/", new_root).ok());
  EXPECT_EQ(test::read_file(copy / "envs/e1/nginx/1.22.1/service.json"),
            "{\n  \"metadata\": {\n    \"NGINX_CONF\": \"/srv/new root/envs/e1/nginx/1.22.1/nginx.conf\"\n  }\n}");
  EXPECT_EQ(test::read_file(copy / "envs/e1/environment.json"), "{\n  \"metadata\": {\"ROOT\": \"/srv/new root\"}\n}");
  EXPECT_EQ(test::read_file(copy / "envs/e1/nodejs/v20/notes.txt"), "/srv/old/.quoma/x") << "other files stay";

  test::write_file(copy / "envs/e1/mariadb/10.11.6/my.cnf", "socket = /srv/old/.quoma/envs/e1/mariadb/10.11.6/tmp/mysql.sock\n");
  ASSERT_TRUE(relocate_copied_root(copy, old_root, "/srv/new").ok());
  EXPECT_EQ(test::read_file(copy / "envs/e1/mariadb/10.11.6/my.cnf"),
            "socket = /srv/new/envs/e1/mariadb/10.11.6/tmp/mysql.sock\n");
}

}  // namespace
}  // namespace quoma
