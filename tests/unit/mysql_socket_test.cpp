// Where a record's MySQL or MariaDB server keeps its socket: a short path in the runtime
// folder whatever the data root, one per record, never shared by two records or two
// data roots (tests of several homes share one runtime folder).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "manager/services/mysql/mysql_socket.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using mysql_socket::Use;

TEST(MysqlSocket, EachRecordHasItsOwnShortSocketWhateverTheRoot) {
  test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string long_root = "/home/" + std::string(250, 'h') + "/.quoma";
  const std::string page_id = "0f8fad5b-d9cb-469f-a165-70867728950eenv";
  const std::vector<fs::path> records{
      "/home/u/.quoma/envs/e1/mariadb/10.11.6",
      "/home/u/.quoma/envs/e2/mariadb/10.11.6",
      "/home/u/.quoma/envs/e1/mariadb/10.6.16",
      "/home/v/.quoma/envs/e1/mariadb/10.11.6",
      long_root + "/envs/" + page_id + "/mariadb/10.11.6",
  };
  std::set<std::string> seen;
  for (const auto& record : records) {
    for (Use use : {Use::Server, Use::Initialisation}) {
      const fs::path socket = mysql_socket::expected("mariadb", record, use);
      EXPECT_EQ(socket.parent_path(), runtime.path() / "quoma") << record;
      EXPECT_LE(socket.native().size(), runtime.path().native().size() + 41) << socket;
      EXPECT_TRUE(seen.insert(socket.filename().string()).second) << "shared: " << socket;
      EXPECT_EQ(socket, mysql_socket::expected("mariadb", record, use)) << "the same each time";
    }
  }
  // The engine is part of the name: a MySQL record of the same place is another server.
  EXPECT_NE(mysql_socket::name("mysql", records[0], Use::Server), mysql_socket::name("mariadb", records[0], Use::Server));
}

}  // namespace
}  // namespace quoma
