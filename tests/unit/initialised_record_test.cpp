// Whether a record is initialised is its own fact, kept by its initialisation; what a
// start meets in its data folder now (a disk not mounted, a datadir edited by hand) is
// then refused naming the folder, never initialised anew. On real folders.
#include <gtest/gtest.h>

#include <functional>

#include "manager/services/init_ledger.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using lifecycle::InitialisedData;

class InitialisedRecord : public ::testing::Test {
 protected:
  test::TempDir root;
  test::ScopedEnv home{"HOME", (root / "home").string()};
  const MysqlDataFolder folder{root / "envs" / "e1" / "mariadb" / "10.11.6"};
  const fs::path disk = root / "mnt" / "disk" / "db";

  void SetUp() override {
    fs::create_directories(root / "home");
    fs::create_directories(folder.root);
  }
  // What a finished initialisation leaves: my.cnf naming `data`, the data with its system
  // schema, and the ledger it kept.
  void initialised(const fs::path& data, bool kept_ledger = true) {
    ASSERT_TRUE(create_default_config(mariadb_engine(), folder.config(),
                                      {data, folder.logs(), folder.tmp()}, "3306", "127.0.0.1"));
    fs::create_directories(data / "mysql");
    fs::create_directories(folder.logs());
    if (kept_ledger) test::write_file(lifecycle::initialised_list(folder.root), "");
  }
  void set_datadir(const fs::path& data) {
    std::string text = test::read_file(folder.config());
    const auto at = text.find("datadir");
    text.replace(at, text.find('\n', at) - at, "datadir = " + data.string());
    test::write_file(folder.config(), text);
  }
};

TEST_F(InitialisedRecord, TheMysqlFamilysStartMeetsTheFactTheRecordKept) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool initialised;
    InitialisedData data;
    std::string refusal;  // empty: the start goes on (initialising when never initialised)
  };
  const fs::path moved = root / "moved";
  const Case cases[] = {
      {"never initialised", [] {}, false, InitialisedData::Never, ""},
      {"initialised and present", [&] { initialised(disk); }, true, InitialisedData::Ready, ""},
      {"by an older release, no ledger kept", [&] { initialised(disk, false); }, true,
       InitialisedData::Ready, ""},
      {"initialised, its disk gone with the mount point",
       [&] {
         initialised(disk);
         fs::rename(root / "mnt", moved);
       },
       true, InitialisedData::Missing,
       "数据目录不存在: \"" + disk.string() + "\"，如果它在未挂载的磁盘上，请先挂载"},
      {"initialised, the empty mount point left",
       [&] {
         initialised(disk);
         fs::rename(disk, moved);
         fs::create_directories(disk);
       },
       true, InitialisedData::Emptied, "数据目录为空: \"" + disk.string() + "\""},
      {"initialised, another folder's files there",
       [&] {
         initialised(disk);
         fs::remove_all(disk / "mysql");
         test::write_file(disk / "notes.txt", "x");
       },
       true, InitialisedData::NotOurs,
       "数据目录 \"" + disk.string() + "\" 中没有该服务初始化的数据库"},
      {"a datadir edited to a path that does not exist",
       [&] {
         initialised(folder.data());
         set_datadir(root / "typo");
       },
       true, InitialisedData::Missing, "数据目录不存在: \"" + (root / "typo").string() + "\""},
      {"half-done: repaired and initialised again",
       [&] {
         initialised(disk);
         test::write_file(lifecycle::init_marker(folder.root), "");
       },
       false, InitialisedData::Never, ""},
      {"initialised, my.cnf unreadable",
       [&] {
         initialised(disk);
         fs::remove(folder.config());
         fs::create_directories(folder.config());
       },
       true, InitialisedData::Never, "配置文件无法读取: \"" + folder.config().string() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.root);
    fs::remove_all(root / "mnt");
    fs::remove_all(moved);
    fs::create_directories(folder.root);
    c.arrange();
    const MysqlStartState state = mysql_start_state(mariadb_engine(), folder);
    EXPECT_EQ(state.initialised, c.initialised);
    EXPECT_EQ(state.data, c.data);
    const Status refused = state.refusal(folder);
    if (c.refusal.empty()) {
      EXPECT_TRUE(refused.ok()) << refused.error().message();
    } else {
      ASSERT_FALSE(refused.ok());
      EXPECT_NE(refused.error().message().find(c.refusal), std::string::npos)
          << refused.error().message();
    }
  }
}

// A log folder elsewhere that went missing refuses too; the record's own logs/ is made again.
TEST_F(InitialisedRecord, AMissingLogFolderElsewhereRefusesTheStart) {
  const fs::path logs = root / "mnt" / "logs";
  initialised(folder.data());
  const std::string original = test::read_file(folder.config());
  test::write_file(folder.config(),
                   original + "\n[mysqld]\nlog-error = " + (logs / "error.log").string() + "\n");
  const Status refused = mysql_start_state(mariadb_engine(), folder).refusal(folder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "日志目录不存在: \"" + logs.string() + "\"，如果它在未挂载的磁盘上，请先挂载");
  fs::create_directories(logs);
  EXPECT_TRUE(mysql_start_state(mariadb_engine(), folder).refusal(folder).ok());
  test::write_file(folder.config(), original);
  fs::remove_all(folder.logs());
  EXPECT_TRUE(mysql_start_state(mariadb_engine(), folder).refusal(folder).ok());
}

// PostgreSQL keeps the fact per data folder: a PGDATA chosen anew is initialised by its
// first start, the folder the kept initialisation made is not, whatever it holds now.
TEST_F(InitialisedRecord, PostgresqlKnowsWhichDataFolderWasInitialised) {
  const fs::path record = root / "envs" / "e1" / "postgresql" / "15.6";
  fs::create_directories(record);
  ASSERT_TRUE(lifecycle::begin_initialisation(record));
  ASSERT_TRUE(lifecycle::make_noted_folder(record, disk));
  EXPECT_EQ(postgresql_data_state(record, disk), InitialisedData::Never) << "half-done";
  ASSERT_TRUE(lifecycle::end_initialisation(record, lifecycle::MadeList::Kept));
  EXPECT_EQ(postgresql_data_state(record, disk), InitialisedData::Emptied);
  test::write_file(disk / "PG_VERSION", "15\n");
  EXPECT_EQ(postgresql_data_state(record, disk), InitialisedData::Ready);
  fs::rename(root / "mnt", root / "away");
  EXPECT_EQ(postgresql_data_state(record, disk), InitialisedData::Missing);
  EXPECT_EQ(postgresql_data_state(record, root / "new pgdata"), InitialisedData::Never);
  EXPECT_EQ(postgresql_data_state(record, root / "away" / "disk" / "db"), InitialisedData::Ready)
      << "a cluster stands for itself";
  // A kept ledger that does not read is no proof the folder was never initialised.
  test::write_file(lifecycle::initialised_list(record), "garbage\n");
  EXPECT_EQ(postgresql_data_state(record, disk), InitialisedData::Missing);
}

}  // namespace
}  // namespace quoma
