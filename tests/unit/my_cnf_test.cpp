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
           Case{"tab\there", "\"tab\\there\""},
           Case{"pässwörd;", "pässwörd;"},
       }) {
    auto v = option_file_value(c.text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, c.written) << c.text;
  }
  EXPECT_FALSE(option_file_value(std::string("a\0b", 3)).ok());
}

// The client reads an option-file line in pieces of 4094 bytes and takes the rest of a
// longer one as options of its own: a password whose line would not fit never reaches it.
TEST(MyCnf, ClientPasswordFileHoldsExactlyWhatFitsOneLine) {
  struct Case {
    std::string password;
    std::string file;  // empty: refused
    std::string refusal = {};
  };
  const std::string fits(4083, 'A');  // "password = " and 4083 bytes
  for (const auto& c : {
           Case{"", "[client]\npassword = \"\"\n"},
           Case{"pw\r\nuser=nobody\t\"\\", "[client]\npassword = \"pw\\r\\nuser=nobody\\t\\\"\\\\\"\n"},
           Case{fits, "[client]\npassword = " + fits + "\n"},
           Case{fits + "A", "", "root 密码过长: mysql 客户端的选项文件一行最多 4094 字节，这个密码写成一行要 4095 字节"},
           // Quoted, two bytes more: the quotes count too.
           Case{std::string(4080, 'A') + "#", "[client]\npassword = \"" + std::string(4080, 'A') + "#\"\n"},
           Case{std::string(4081, 'A') + "#", "", "root 密码过长: mysql 客户端的选项文件一行最多 4094 字节，这个密码写成一行要 4095 字节"},
           Case{std::string(4083, 'A') + "tee=/tmp/x", "", "root 密码过长: mysql 客户端的选项文件一行最多 4094 字节，这个密码写成一行要 4104 字节"},
           Case{std::string("a\0b", 3), "", "root 密码不能包含空字符"},
       }) {
    auto text = client_password_text(c.password);
    if (c.file.empty()) {
      ASSERT_FALSE(text.ok()) << c.password.size();
      EXPECT_EQ(text.error().message(), c.refusal);
    } else {
      ASSERT_TRUE(text.ok()) << text.error().message();
      EXPECT_EQ(*text, c.file) << c.password.size();
    }
  }
}

}  // namespace
}  // namespace quoma
