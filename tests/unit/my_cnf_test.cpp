// my.cnf of a service data folder: the exact text per engine, the values it refuses, and
// the option-file quoting that keeps odd paths and passwords intact.
#include "manager/services/mysql/my_cnf.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

MyCnfPaths paths_under(const fs::path& root) { return {root / "data", root / "logs", root / "tmp"}; }

TEST(MyCnf, MatchesTheGoldenFileOfEachEngine) {
  struct Case {
    const MysqlEngine& engine;
    const char* root;
    const char* port;
    const char* bind;
    const char* golden;
  };
  for (const auto& c : {Case{mysql_engine(), "/srv/quoma/envs/e1/mysql/8.0.35", "3306", "127.0.0.1", "my_cnf_mysql.txt"},
                        Case{mariadb_engine(), "/srv/quoma/envs/e1/mariadb/10.11.6", "3307", "0.0.0.0",
                             "my_cnf_mariadb.txt"}}) {
    test::TempDir dir;
    const fs::path config = dir / "my.cnf";
    test::write_file(config, std::string(4096, 'x'));  // a longer old file leaves no tail
    ASSERT_TRUE(create_default_config(c.engine, config, paths_under(c.root), c.port, c.bind).ok());
    EXPECT_EQ(test::read_file(config), test::read_file(fs::path(QUOMA_SOURCE_DIR) / "tests/golden" / c.golden))
        << c.golden;
  }
}

TEST(MyCnf, RefusesValuesTheServerWouldMisread) {
  struct Case {
    const char* port;
    const char* bind;
    const char* message;  // start of the error
  };
  for (const auto& c : {
           Case{"", "127.0.0.1", "端口无效"},
           Case{"0", "127.0.0.1", "端口无效"},
           Case{"65536", "127.0.0.1", "端口无效"},
           Case{"33 06", "127.0.0.1", "端口无效"},
           Case{"+3306", "127.0.0.1", "端口无效"},
           Case{"3306\nskip-grant-tables", "127.0.0.1", "端口无效"},
           Case{"3306", "", "绑定地址无效"},
           Case{"3306", "127.0.0.1\nskip-grant-tables", "绑定地址无效"},
           Case{"3306", "host name", "绑定地址无效"},
           Case{"3306", "-bad.example", "绑定地址无效"},
           Case{"3306", "a#b", "绑定地址无效"},
       }) {
    auto text = my_cnf_text(mysql_engine(), paths_under("/srv/f"), c.port, c.bind);
    ASSERT_FALSE(text.ok()) << c.port << " / " << c.bind;
    EXPECT_EQ(text.error().message().rfind(c.message, 0), 0u) << text.error().message();
  }
  for (const auto& [port, bind] : {std::pair{"1", "::1"}, {"65535", "0.0.0.0"}, {"3306", "db-1.example.test"},
                                   {"3306", "localhost"}, {"3306", "fe80::1"}}) {
    EXPECT_TRUE(my_cnf_text(mysql_engine(), paths_under("/srv/f"), port, bind).ok()) << port << " / " << bind;
  }
  for (const auto& [root, message] : {std::pair{"/srv/a\nb", "路径不能包含换行"}, {"/srv/a\xff", "路径不是有效的 UTF-8"}}) {
    auto broken = my_cnf_text(mysql_engine(), paths_under(root), "3306", "127.0.0.1");
    ASSERT_FALSE(broken.ok()) << root;
    EXPECT_EQ(broken.error().message().rfind(message, 0), 0u) << broken.error().message();
  }
}

// The option reader trims blanks at both ends, stops at '#', strips one pair of quotes
// and reads backslash sequences; what we write must come back as it was.
TEST(MyCnf, OptionValuesAreQuotedOnlyWhenTheReaderWouldChangeThem) {
  struct Case {
    std::string text;
    std::string written;
  };
  for (const auto& c : {
           Case{"/srv/plain/path", "/srv/plain/path"},
           Case{"/srv/with blank/x", "/srv/with blank/x"},
           Case{"/srv/ro#ot", "\"/srv/ro#ot\""},
           Case{"C:\\x\\n", "\"C:\\\\x\\\\n\""},
           Case{"say \"hi\"", "\"say \\\"hi\\\"\""},
           Case{"'quoted'", "\"'quoted'\""},
           Case{" padded ", "\" padded \""},
           Case{"", "\"\""},
           Case{"two\nlines\r", "\"two\\nlines\\r\""},
           Case{"pässwörd;", "pässwörd;"},
       }) {
    auto v = option_file_value(c.text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, c.written) << c.text;
  }
  EXPECT_FALSE(option_file_value(std::string("a\0b", 3)).ok());
}

}  // namespace
}  // namespace quoma
