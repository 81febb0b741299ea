// Reading and changing my.cnf as the server reads it: the groups of each engine, the last
// setting winning, names, comments, quotes and escapes, and changes that keep the rest.
#include "manager/services/mysql/my_cnf_options.hpp"

#include <gtest/gtest.h>

#include "manager/services/mysql/my_cnf.hpp"

namespace quoma {
namespace {

// Feeds short option-file texts to read_server_options and set_option and compares what comes back
// with a value or a whole text. The engine's list of groups goes to both functions and decides
// which sections count. Two of the tests join writer to reader: a value from option_file_value, or
// a file from my_cnf_text, is read back, so quoting and unquoting must agree.
TEST(MyCnfOptions, ReadsWhatTheServerReads) {
  struct Case {
    const char* what;
    // Both engines share one table because their groups change the answer: the same text with
    // [mysqld] port 2 and [mariadbd] port 6 gives 2 for MySQL and 6 for MariaDB.
    const MysqlEngine& engine;
    const char* text;
    // An empty optional expects the option to be unset for the server, which a plain string could
    // not tell from an empty value.
    std::optional<std::string> port;
    std::optional<std::string> datadir;
  };
  const Case cases[] = {
      {"the client's port is not the server's", mysql_engine(), "[client]\nport = 1\n[mysqld]\nport = 2\n[mysql]\nport = 3\n",
       "2", std::nullopt},
      {"the last setting wins, across groups", mysql_engine(), "[mysqld]\nport=2\n[server]\nport = 4\n", "4", std::nullopt},
      {"group names in any case, blanks around", mysql_engine(), "  [ MySQLd ]\n  port\t=  5  \r\n", "5", std::nullopt},
      {"MySQL reads no MariaDB group", mysql_engine(), "[mysqld]\nport = 2\n[mariadbd]\nport = 6\n", "2", std::nullopt},
      {"MariaDB does", mariadb_engine(), "[mysqld]\nport = 2\n[mariadbd]\nport = 6\n", "6", std::nullopt},
      {"'_', '-' and loose- name one option", mysql_engine(), "[mysqld]\nloose_data-dir = /x\ndata_dir = /y\nloose-datadir=/d\n",
       std::nullopt, "/d"},
      {"comments: whole lines, after a value, not inside quotes", mysql_engine(),
       "[mysqld]\n# port = 9\n; port = 9\nport = 7 # was 3306\ndatadir = \"/a #b\" # c\n", "7", "/a #b"},
      {"quotes and escapes undone, unknown escapes kept", mysql_engine(),
       "[mysqld]\ndatadir = '/q\\\"\\\\ \\s\\x'\n", std::nullopt, "/q\"\\  \\x"},
      {"directives and a file without a final line feed", mysql_engine(), "!includedir /etc/x\n[mysqld]\nport = 8", "8",
       std::nullopt},
      {"an option outside any group is not the server's", mysql_engine(), "port = 9\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto o = read_server_options(c.text, c.engine.server_groups);
    EXPECT_EQ(o.port, c.port) << c.what;
    EXPECT_EQ(o.datadir, c.datadir) << c.what;
  }
}

TEST(MyCnfOptions, WrittenPathsReadBackUnchanged) {
  // Written bare, /hash#in would read back as /hash, and the blanks around " /lead and trail "
  // would be trimmed.
  for (const char* path : {"/plain/path", "/with blanks/in it", " /lead and trail ", "/hash#in", "/quote\"d'", "/back\\slash",
                           "/ümlaut/数据"}) {
    auto value = option_file_value(path);
    ASSERT_TRUE(value.ok()) << path;
    // set_option gets the value already in its file form, so this checks option_file_value against
    // the reader.
    const std::string text = set_option("[mysqld]\n", mariadb_engine().server_groups, "datadir", *value);
    EXPECT_EQ(read_server_options(text, mariadb_engine().server_groups).datadir, std::string(path)) << text;
  }
}

TEST(MyCnfOptions, GeneratedFileReadsAsWritten) {
  const MyCnfPaths paths{"/srv/my data", "/srv/logs", "/srv/f/tmp"};
  auto text = my_cnf_text(mariadb_engine(), paths, "3317", "::1");
  ASSERT_TRUE(text.ok());
  const auto o = read_server_options(*text, mariadb_engine().server_groups);
  EXPECT_EQ(o.port, "3317");
  EXPECT_EQ(o.bind_address, "::1");
  EXPECT_EQ(o.datadir, "/srv/my data");
  EXPECT_EQ(o.log_error, "/srv/logs/error.log");
  EXPECT_EQ(o.general_log_file, "/srv/logs/mariadb.log");
  EXPECT_EQ(o.slow_query_log_file, "/srv/logs/slow-query.log");
}

TEST(MyCnfOptions, SettingChangesOnlyTheOptionsLines) {
  const auto groups = mysql_engine().server_groups;
  struct Case {
    const char* what;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"every server line of the option, nothing else", "[client]\nport = 1\n\n[mysqld]\nport = 2 # old\nuser_line = x\n[server]\nloose_port=3\n",
       "[client]\nport = 1\n\n[mysqld]\nport = 9\nuser_line = x\n[server]\nport = 9\n"},
      {"a new line after the last of the first [mysqld]", "[mysqld]\na = 1\n# note\n\n[mysql]\nb = 2\n[mysqld]\nc = 3\n",
       "[mysqld]\na = 1\n# note\nport = 9\n\n[mysql]\nb = 2\n[mysqld]\nc = 3\n"},
      {"a header without lines, no final line feed", "[mysqld]", "[mysqld]\nport = 9\n"},
      {"no [mysqld] at all", "[client]\nport = 1", "[client]\nport = 1\n\n[mysqld]\nport = 9\n"},
      {"an empty file", "", "[mysqld]\nport = 9\n"},
      {"line feeds as they were", "[mysqld]\r\nport = 2\r\nx = 1\r\n", "[mysqld]\r\nport = 9\r\nx = 1\r\n"},
  };
  // Comparing whole texts catches a lost note, a moved blank line or a changed line ending, which
  // reading the option back would miss. In the first case loose_port=3 must change too: it comes
  // last, so left alone it would still win over port = 9.
  for (const auto& c : cases) EXPECT_EQ(set_option(c.before, groups, "port", "9"), c.after) << c.what;
}

}  // namespace
}  // namespace quoma
