// What the servers of a data root need of its paths: the table of each engine's limits,
// measured on the paths the services build (a record's sockets, its folders, the install
// folder), and which refusal comes with which limit named.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "manager/services/root_limits.hpp"
#include "manager/services/root_needs.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using root_limits::Use;

// A folder path of exactly `bytes` bytes below `base`, in names of at most 200 bytes.
fs::path path_of(std::size_t bytes, const std::string& base = "/r") {
  std::string text = base;
  while (bytes - text.size() > 201) text += "/" + std::string(200, 'a');
  return text + "/" + std::string(bytes - text.size() - 1, 'b');
}

struct Place {
  ServiceType type;
  fs::path root;
  std::string version;
  std::optional<std::string> env = "e1";
};

root_limits::ServerPaths paths_at(const Place& p) {
  const std::string type(to_string(p.type));
  std::optional<fs::path> record;
  if (p.env) record = p.root / "envs" / *p.env / type / p.version;
  return root_needs::server_paths(p.type, p.root, p.root / "services" / type / p.version, record);
}

std::string refusal(const Place& p, Use use = Use::Initialise) {
  auto st = root_limits::check(p.type, paths_at(p), use);
  return st ? std::string() : st.error().message();
}

// Each row: a data root and a record below it, and the words its refusal must hold (none:
// accepted). The lengths sit at each engine's edge.
TEST(RootLimits, EachEngineRefusesAtItsOwnLimitNamingIt) {
  struct Row {
    std::string name;
    Place place;
    std::vector<std::string> words;
  };
  // MariaDB's and MySQL's sockets lie in the runtime folder: their bound is FN_REFLEN,
  // first met by the install folder (root + /services/mariadb/10.11.6, at most 255 bytes).
  const std::vector<Row> rows{
      {"MariaDB, 200 bytes", {ServiceType::Mariadb, path_of(200), "10.11.6"}, {}},
      {"MariaDB, install folder of 255 bytes", {ServiceType::Mariadb, path_of(230), "10.11.6"}, {}},
      {"MariaDB, install folder of 256 bytes",
       {ServiceType::Mariadb, path_of(231), "10.11.6"},
       {"MariaDB 的安装目录路径过长", "长 256 字节", "FN_REFLEN (MariaDB 的路径上限 511 字节)", "该目录最长 255 字节",
        "不超过 230 字节"}},
      {"MariaDB, 3000 bytes", {ServiceType::Mariadb, path_of(3000), "10.11.6"}, {"FN_REFLEN"}},
      {"MySQL, install folder of 255 bytes", {ServiceType::Mysql, path_of(233), "8.0.35"}, {}},
      {"MySQL, install folder of 256 bytes", {ServiceType::Mysql, path_of(234), "8.0.35"},
       {"MySQL 的安装目录路径过长", "不超过 233 字节"}},
      // PostgreSQL's socket is left out when too long: its bound is MAXPGPATH, first met by
      // the install folder (root + /services/postgresql/15.6, at most 823 bytes).
      {"PostgreSQL, 600 bytes", {ServiceType::Postgresql, path_of(600), "15.6"}, {}},
      {"PostgreSQL, install folder of 823 bytes", {ServiceType::Postgresql, path_of(798), "15.6"}, {}},
      {"PostgreSQL, install folder of 824 bytes",
       {ServiceType::Postgresql, path_of(799), "15.6"},
       {"PostgreSQL 的安装目录路径过长", "长 824 字节", "MAXPGPATH (PostgreSQL 的路径上限 1023 字节)",
        "该目录最长 823 字节", "不超过 798 字节"}},
      {"PostgreSQL, 3000 bytes", {ServiceType::Postgresql, path_of(3000), "15.6"}, {"MAXPGPATH"}},
      {"MongoDB, 3000 bytes", {ServiceType::Mongodb, path_of(3000), "7.0.14"}, {}},
      {"MongoDB, past PATH_MAX",
       {ServiceType::Mongodb, path_of(3830), "7.0.14"},
       {"MongoDB 的安装目录路径过长", "PATH_MAX (系统的路径上限 4095 字节)"}},
      {"Nginx, 3000 bytes", {ServiceType::Nginx, path_of(3000), "1.22.1"}, {}},
      {"a name past NAME_MAX", {ServiceType::Nginx, "/r/" + std::string(256, 'n'), "1.22.1"}, {"NAME_MAX (255 字节)", "长 256 字节"}},
      {"a service without servers", {ServiceType::Nodejs, path_of(5000), "v20.19.1"}, {}},
  };
  for (const auto& row : rows) {
    const std::string message = refusal(row.place);
    if (row.words.empty()) {
      EXPECT_EQ(message, "") << row.name;
      continue;
    }
    for (const auto& word : row.words) EXPECT_NE(message.find(word), std::string::npos) << row.name << ": " << message;
    EXPECT_NE(message.find("请在设置中选择"), std::string::npos) << row.name << ": " << message;
  }
}

// MariaDB's socket is as long whatever the data root; a runtime folder too long for it
// is refused naming the folder and what to do.
TEST(RootLimits, TheSocketRefusalNamesThePathItsLengthAndWhatToDo) {
  test::TempDir base;
  const fs::path runtime = path_of(75, base.path().string());
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
  const fs::path socket = runtime / "quoma" / ("mariadb-" + std::string(16, 'x') + ".sock");
  ASSERT_GT(socket.native().size(), 107u);
  const std::string message = refusal({ServiceType::Mariadb, "/r", "10.11.6"});
  const std::string head = "MariaDB 的套接字路径过长: \"" + (runtime / "quoma").string() + "/mariadb-";
  EXPECT_EQ(message.substr(0, head.size()), head) << message;
  EXPECT_NE(message.find(fmt::format(".sock\" 长 {} 字节，超过 Unix 套接字路径的上限 107 字节；套接字放在运行目录 \"{}\" 中，"
                                     "请将环境变量 XDG_RUNTIME_DIR 设为更短的目录",
                                     socket.native().size(), (runtime / "quoma").string())),
            std::string::npos)
      << message;
}

// Control characters anywhere, for every server engine, whatever the use.
TEST(RootLimits, ControlCharactersAreRefusedByEveryServer) {
  struct Byte {
    std::string text;
    std::string shown;
  };
  for (const Byte& b : {Byte{"\n", "0x0A (换行)"}, Byte{"\t", "0x09 (制表符)"}, Byte{"\x7f", "0x7F (DEL)"},
                        Byte{"\r", "0x0D (回车)"}, Byte{"\x01", "0x01 (控制字符)"}}) {
    for (ServiceType type : {ServiceType::Mariadb, ServiceType::Mysql, ServiceType::Postgresql, ServiceType::Mongodb,
                             ServiceType::Nginx}) {
      const std::string message = refusal({type, "/home/u/da" + b.text + "ta/.quoma", "1.0"}, Use::Run);
      EXPECT_NE(message.find("其中有控制字符 " + b.shown), std::string::npos) << message;
      // Shown escaped: the message stays one line.
      EXPECT_NE(message.find(fmt::format("\"/home/u/da\\x{:02X}ta/.quoma\"", static_cast<unsigned char>(b.text[0]))),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("请在设置中选择不含控制字符的数据目录"), std::string::npos) << message;
    }
  }
}

// What a configuration format or an install script cannot take, engine by engine: needed
// by an initialisation (and so by a download and a move), not by a start.
TEST(RootLimits, CharactersEachEnginesFilesCannotHold) {
  struct Row {
    ServiceType type;
    std::string root;
    std::string message;  // empty: accepted
  };
  const std::string odd = "/home/a b/o'neil \"x\"/`|*?[\\;#,&(){}!~%+=@:^";
  const std::vector<Row> rows{
      {ServiceType::Mariadb, "/srv/data root",
       "MariaDB 的初始化脚本 mysql_install_db 无法处理路径中的空格: \"/srv/data root/services/mariadb/1.0\"，"
       "请将数据目录换到不含空格的路径"},
      {ServiceType::Mariadb, "/srv/ro#ot\\x'\"", ""},
      {ServiceType::Mysql, odd, ""},
      {ServiceType::Postgresql, "/srv/d$x`y\"",
       "PostgreSQL 的安装路径 \"/srv/d$x`y\\\"/services/postgresql/1.0\" 含有 initdb 无法处理的字符 '$' '`' '\"' "
       "(initdb 经 shell 运行服务器)，请将数据目录换到不含引号、$、`、\\ 的路径"},
      {ServiceType::Postgresql, "/srv/a,b c'd", ""},
      {ServiceType::Nginx, "/srv/${x}",
       "无法在 \"/srv/${x}/services/nginx/1.0\" 安装 Nginx: 路径中的 $ 会被 Nginx 当作变量读取，请将数据目录换到不含 $ 的路径"},
      {ServiceType::Nginx, odd, ""},
      {ServiceType::Mongodb, odd + "$", ""},
  };
  for (const auto& row : rows) {
    const Place place{row.type, row.root, "1.0"};
    EXPECT_EQ(refusal(place), row.message) << row.root;
    EXPECT_EQ(refusal(place, Use::Run), "") << row.root << ": a start needs none of these";
  }
  // my.cnf and mongod.conf take UTF-8 only.
  for (ServiceType type : {ServiceType::Mariadb, ServiceType::Mongodb}) {
    const std::string message = refusal({type, "/srv/\xff", "1.0"}, Use::Run);
    EXPECT_NE(message.find("不是有效的 UTF-8"), std::string::npos) << message;
  }
  EXPECT_EQ(refusal({ServiceType::Postgresql, "/srv/\xff", "1.0"}), "");
}

// initdb finds itself through its links: a breaker in the folder they lead to counts.
TEST(RootLimits, PostgresqlsInstallFolderCountsWhereItsLinksLead) {
  test::TempDir home;
  const fs::path odd = home / "real$root";
  fs::create_directories(odd / "services/postgresql/15.6");
  fs::create_directory_symlink(odd, home / "plain");
  const std::string message = refusal({ServiceType::Postgresql, home / "plain", "15.6"});
  EXPECT_NE(message.find("含有 initdb 无法处理的字符 '$'"), std::string::npos) << message;
}

// A socket outside the data root (a temporary server's) is shortened by another path.
TEST(RootLimits, ASocketOutsideTheRootAsksForAShorterPath) {
  root_limits::ServerPaths paths = paths_at({ServiceType::Mongodb, "/home/u/.quoma", "7.0.14"});
  paths.sockets = {path_of(108, "/tmp/long") / "mongod.sock"};
  auto st = root_limits::check(ServiceType::Mongodb, paths, Use::Initialise);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("请换用更短的路径"), std::string::npos) << st.error().message();
}

// Before a download the record is not known: it is measured with the page's ids (39
// bytes), the longest the program makes, whatever environments exist.
class DownloadNeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    service_neighbours().services_folder = [this]() -> Result<fs::path> { return root / "services"; };
  }
  void TearDown() override { service_neighbours() = saved; }
  void make_root(std::size_t bytes) {
    root = path_of(bytes, home.path().string());
    fs::create_directories(root / "envs");
  }

  test::TempDir home;
  fs::path root;
  ServiceNeighbours saved = service_neighbours();
};

TEST_F(DownloadNeeds, AnOrdinaryHomeTakesEveryEngine) {
  for (std::size_t bytes : {31, 70, 200}) {
    make_root(bytes);
    for (auto [type, version] : {std::pair{ServiceType::Mariadb, "10.11.6"}, std::pair{ServiceType::Mysql, "8.0.35"},
                                 std::pair{ServiceType::Postgresql, "15.6"}, std::pair{ServiceType::Mongodb, "7.0.14"},
                                 std::pair{ServiceType::Nginx, "1.22.1"}}) {
      auto st = root_needs::check_download(type, version);
      EXPECT_TRUE(st.ok()) << bytes << " bytes, " << to_string(type) << ": " << st.error().message();
    }
  }
  make_root(231);
  auto st = root_needs::check_download(ServiceType::Mariadb, "10.11.6");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("请在设置中选择更短的数据目录 (不超过 230 字节)"), std::string::npos)
      << st.error().message();
  fs::create_directories(root / "envs" / std::string(40, 'x'));
  EXPECT_FALSE(root_needs::check_download(ServiceType::Mariadb, "../x").ok());
}

// Where the record's folder meets a bound before the install folder does (MongoDB's, 35
// bytes deeper), the refusal says which environment id it was measured with.
TEST_F(DownloadNeeds, ARecordOfAPageEnvironmentIsMeasuredAndTheMessageSaysSo) {
  make_root(3790);
  auto st = root_needs::check_download(ServiceType::Mongodb, "7.0.14");
  ASSERT_FALSE(st.ok());
  const std::string& message = st.error().message();
  EXPECT_NE(message.find("MongoDB 的服务数据目录路径过长"), std::string::npos) << message;
  EXPECT_NE(message.find("/envs/00000000-0000-0000-0000-000000000000env/mongodb/7.0.14\""), std::string::npos) << message;
  EXPECT_NE(message.find("请在设置中选择更短的数据目录 (不超过 3779 字节)"), std::string::npos) << message;
  EXPECT_NE(message.find("（路径中的 00000000-0000-0000-0000-000000000000env 代表新建的环境的 ID，页面新建的环境 ID 都是这个长度）"),
            std::string::npos)
      << message;
}

// Before a move, every installed version and stored record as it will lie in the new root.
TEST(MoveNeeds, EveryVersionAndRecordIsMeasuredBelowTheNewRoot) {
  test::TempDir home;
  const fs::path old_root = home / ".quoma";
  fs::create_directories(old_root / "services/nginx/1.22.1");
  fs::create_directories(old_root / "services/nodejs/v20.19.1");
  fs::create_directories(old_root / "envs/e1/postgresql/15.6");
  EXPECT_TRUE(root_needs::check_move(old_root, path_of(700)).ok());
  // Node.js needs nothing; Nginx's '$' comes from its install folder.
  auto dollar = root_needs::check_move(old_root, "/srv/$x");
  ASSERT_FALSE(dollar.ok());
  EXPECT_NE(dollar.error().message().find("Nginx"), std::string::npos) << dollar.error().message();
  EXPECT_TRUE(root_needs::check_move(old_root, "/srv/a b").ok());

  fs::create_directories(old_root / "envs/e1/mariadb/10.11.6");
  EXPECT_TRUE(root_needs::check_move(old_root, path_of(230)).ok());
  auto install = root_needs::check_move(old_root, path_of(231));
  ASSERT_FALSE(install.ok());
  EXPECT_NE(install.error().message().find("/services/mariadb/10.11.6\" 长 256 字节"), std::string::npos)
      << install.error().message();
}

}  // namespace
}  // namespace quoma
