// The MySQL and MariaDB client operations and the initialisation's refusals, with a
// stand-in client and server program where no real server is needed: what the client
// is given (the record's own server over its socket, the stored password only in a 0600
// option file of the private runtime folder, removed after every run; its time limits),
// how its answers become replies, and what is checked before anything is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "manager/services/mysql/mysql.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"
#include "support/ports.hpp"
#include "support/stand_in_server.hpp"
#include "support/stored_records.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::call_command;

// Records its arguments (one a line), the option file named by its first argument and
// that file's mode; answers STUB_OUT on stdout, STUB_ERR on stderr, exit STUB_EXIT.
constexpr const char* kStubClient = R"(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$@" >"$d/args"
f=${1#--defaults-file=}
cp "$f" "$d/optfile" 2>/dev/null
stat -c %a "$f" >"$d/mode" 2>/dev/null
printf '%b' "$STUB_OUT"
printf '%b' "$STUB_ERR" >&2
exit "${STUB_EXIT:-0}"
)";

class MysqlClient : public ::testing::Test {
 protected:
  test::TempDir root;
  ServiceNeighbours saved = service_neighbours();
  fs::path bin = root / "services" / "mariadb" / "10.11.6" / "bin";

  void SetUp() override {
    service_neighbours().services_folder = [this]() -> Result<fs::path> { return root / "services"; };
    service_neighbours().envs_folder = [this]() -> Result<fs::path> { return root / "envs"; };
    // The record file as written here is the whole record: no keychain behind it.
    service_neighbours().stored_record = nullptr;
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::create_directories(bin);
    test::write_file(bin / "mysql", kStubClient);
    fs::permissions(bin / "mysql", fs::perms(0755));
    for (const char* v : {"STUB_OUT", "STUB_ERR", "STUB_EXIT"}) ::unsetenv(v);
  }
  void TearDown() override {
    service_neighbours() = saved;
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  static Json args(Json metadata, Json more = Json::object()) {
    Json record = {{"id", "s1"}, {"name", "mariadb"}, {"type", "mariadb"}, {"version", "10.11.6"},
                   {"status", "active"}, {"createdAt", "t"}, {"updatedAt", "t"}};
    if (!metadata.is_null()) record["metadata"] = std::move(metadata);
    more["environmentId"] = "e1";
    more["serviceData"] = std::move(record);
    return more;
  }
  std::vector<std::string> client_args() const {
    std::vector<std::string> lines;
    std::string text = test::read_file(bin / "args");
    for (std::size_t start = 0; start < text.size();) {
      auto nl = text.find('\n', start);
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }
  bool temp_files_left() const { return fs::exists(root / "run" / "quoma") && !fs::is_empty(root / "run" / "quoma"); }
  // The record as the store holds it, with the port setting it may have.
  void store(Json metadata = nullptr) const { test::store_record(root / "envs", "e1", args(std::move(metadata))["serviceData"]); }
  fs::path folder() const { return root / "envs" / "e1" / "mariadb" / "10.11.6"; }
  fs::path socket() const { return folder() / "tmp" / "mysql.sock"; }
  // The record's server: the version's program on the record's my.cnf, holding the
  // socket in its folder and `port`.
  std::unique_ptr<test::StandInServer> serve(std::uint16_t port) const {
    fs::create_directories(folder() / "tmp");
    return std::make_unique<test::StandInServer>(bin / "mysqld",
                                                 std::vector<std::string>{"--defaults-file=" + (folder() / "my.cnf").string()},
                                                 folder(), test::StandInListen{socket(), {port}});
  }
  std::uint16_t port = test::free_loopback_port();
  // The connection options every client run starts with.
  std::vector<std::string> connection() const {
    return {"--protocol=SOCKET", "--socket=" + socket().string(), "--user=root", "--default-character-set=utf8mb4",
            "--connect-timeout=10"};
  }
};

const Json kMeta = {{"MARIADB_ROOT_PASSWORD", "p'a\"s\\s #é"}, {"MARIADB_PORT", 3310}};
// What a caller may send: its password is never the one used.
const Json kCallersCopy = {{"MARIADB_ROOT_PASSWORD", "caller's"}, {"MARIADB_PORT", 3310}};

TEST_F(MysqlClient, PasswordReachesTheClientOnlyThroughAPrivateOptionFile) {
  store(kMeta);
  auto server = serve(port);
  ::setenv("STUB_OUT", "information_schema\\r\\n\\nsp ace \\nwe\\\\`ird\\n", 1);
  auto r = call_command("list_mariadb_databases", args(kCallersCopy));
  EXPECT_EQ(r.text, R"({"success":true,"message":"获取数据库列表成功","data":{"databases":["information_schema","sp ace ","we\\`ird"]}})");
  const auto a = client_args();
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a[0].rfind("--defaults-file=" + (root / "run").string() + "/quoma/quoma-mysql-client.tmp-", 0), 0u) << a[0];
  auto expected = connection();
  for (const char* more : {"-e", "SHOW DATABASES", "--batch", "--skip-column-names"}) expected.push_back(more);
  EXPECT_EQ(std::vector<std::string>(a.begin() + 1, a.end()), expected);
  EXPECT_EQ(test::read_file(bin / "optfile"), "[client]\npassword = \"p'a\\\"s\\\\s #é\"\n");
  EXPECT_EQ(test::read_file(bin / "mode"), "600\n");
  EXPECT_FALSE(temp_files_left());
}

TEST_F(MysqlClient, NamesAreQuotedAndPassedAsOneArgument) {
  store(kMeta);
  auto server = serve(port);
  auto created = call_command("create_mariadb_database", args(kMeta, {{"databaseName", "x`; DROP DATABASE test; --"}}));
  EXPECT_EQ(created.text,
            R"({"success":true,"message":"数据库 'x`; DROP DATABASE test; --' 创建成功","data":{"database":"x`; DROP DATABASE test; --"}})");
  auto a = client_args();
  EXPECT_EQ(std::vector<std::string>(a.end() - 2, a.end()),
            (std::vector<std::string>{"-e", "CREATE DATABASE `x``; DROP DATABASE test; --`"}));
  auto tables = call_command("list_mariadb_tables", args(kMeta, {{"databaseName", "-h evil"}}));
  EXPECT_EQ(tables.text, R"({"success":true,"message":"获取数据库 '-h evil' 的表列表成功","data":{"tables":[]}})");
  a = client_args();
  EXPECT_EQ(std::vector<std::string>(a.begin() + 4, a.end()),
            (std::vector<std::string>{"--default-character-set=utf8mb4", "--connect-timeout=10", "--database=-h evil",
                                      "-e", "SHOW TABLES", "--batch", "--skip-column-names"}));
}

TEST_F(MysqlClient, FailuresAndTheirOrder) {
  store(kMeta);
  auto server = serve(port);
  ::setenv("STUB_EXIT", "1", 1);
  ::setenv("STUB_ERR", "ERROR 1045 (28000): Access denied\\n", 1);
  EXPECT_EQ(call_command("list_mariadb_tables", args(kMeta, {{"databaseName", ""}})).text,
            R"({"success":false,"message":"列出表失败: 列出表失败: ERROR 1045 (28000): Access denied\n","data":null})");
  EXPECT_FALSE(temp_files_left());
  struct Case {
    const char* command;
    Json metadata;
    Json more;
    const char* message;
  };
  // The stored record's metadata decides; the caller sends the full one.
  for (const auto& c : {
           Case{"list_mariadb_databases", nullptr, Json::object(), "列出数据库失败: 未找到 root 密码"},
           Case{"list_mariadb_databases", Json{{"MARIADB_ROOT_PASSWORD", 12}}, Json::object(), "列出数据库失败: 未找到 root 密码"},
           Case{"create_mariadb_database", nullptr, Json{{"databaseName", ""}}, "创建数据库失败: 数据库名称不能为空"},
           // An argument ends at a NUL: the client would be given another name.
           Case{"create_mariadb_database", kMeta, Json{{"databaseName", std::string("keep\0drop", 9)}},
                "创建数据库失败: 数据库名称不能包含空字符"},
           Case{"create_mariadb_database", Json{{"MYSQL_ROOT_PASSWORD", "p"}}, Json{{"databaseName", "d"}},
                "创建数据库失败: 未找到 root 密码"},
       }) {
    store(c.metadata);
    EXPECT_EQ(call_command(c.command, args(kMeta, c.more)).json["message"], c.message) << c.command;
  }
  store(kMeta);
  fs::remove(bin / "mysql");
  EXPECT_EQ(call_command("list_mariadb_tables", args(kMeta, {{"databaseName", "d"}})).json["message"],
            "列出表失败: mysql 客户端未安装");
  EXPECT_FALSE(temp_files_left());
}

TEST_F(MysqlClient, AClientThatNeverFinishesIsEndedAtTheOverallLimit) {
  store(kMeta);
  auto server = serve(port);
  // It closes its output first: the limit must not wait for the pipes.
  test::write_file(bin / "mysql", "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"$(dirname \"$0\")/args\"\nexec >&- 2>&-\nsleep 30\n");
  MysqlService service(mariadb_engine(), {std::chrono::seconds(2), std::chrono::milliseconds(500)});
  const auto start = std::chrono::steady_clock::now();
  ServiceData record;
  record.id = "s1";
  record.service_type = ServiceType::Mariadb;
  record.version = "10.11.6";
  record.metadata = kMeta;
  auto r = service.create_database("e1", record, "d");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "创建数据库失败: mysql 客户端在 0.5 秒内没有完成 (\"" + socket().string() + "\" 的服务器没有应答)，已结束");
  EXPECT_EQ(client_args()[5], "--connect-timeout=2");
  EXPECT_FALSE(temp_files_left());
}

TEST_F(MysqlClient, ConnectionStringEncodesTheStoredPasswordAndNamesTheServersPort) {
  auto server = serve(port);
  struct Case {
    Json metadata;
    std::string url;
  };
  const std::string p = std::to_string(port);
  for (const auto& c : {
           Case{Json{{"MARIADB_ROOT_PASSWORD", ""}, {"MARIADB_PORT", p}}, "mysql://root@127.0.0.1:" + p},
           Case{Json{{"MARIADB_ROOT_PASSWORD", "a@b/c:d é"}, {"MARIADB_PORT", port}}, "mysql://root:a%40b%2Fc%3Ad%20%C3%A9@127.0.0.1:" + p},
           Case{Json{{"MARIADB_ROOT_PASSWORD", nullptr}, {"MARIADB_PORT", port}}, "mysql://root@127.0.0.1:" + p},
       }) {
    store(c.metadata);
    auto r = call_command("open_mariadb_client", args(kCallersCopy));
    EXPECT_EQ(r.text, R"({"success":true,"message":"获取连接字符串成功","data":{"connectionString":")" + c.url + "\"}}");
  }
  // A port the record's server does not hold (the default one, here) is another server's.
  store({{"MARIADB_ROOT_PASSWORD", "pw"}, {"MARIADB_PORT", true}});
  EXPECT_EQ(call_command("open_mariadb_client", args(kCallersCopy)).json["message"],
            fmt::format("打开客户端失败: MariaDB 服务器 (进程 {}) 没有在端口 3306 上监听", server->pid()));
}

// The caller's copy may be older than the store, or made up: the server is the stored
// record's own, running, holding the socket in its folder; what else listens on the
// record's port is never reached.
TEST_F(MysqlClient, OnlyTheStoredRecordsRunningServerIsReached) {
  const Json stale = {{"MARIADB_ROOT_PASSWORD", "pw"}, {"MARIADB_PORT", 3306}};
  fs::create_directories(root / "envs" / "e1");
  EXPECT_EQ(call_command("open_mariadb_client", args(stale)).json["message"].get<std::string>().rfind("打开客户端失败: 服务数据不存在", 0), 0u);
  EXPECT_EQ(call_command("list_mariadb_databases", args(stale)).json["message"].get<std::string>().rfind("列出数据库失败: 服务数据不存在", 0), 0u);
  store({{"MARIADB_ROOT_PASSWORD", "pw"}, {"MARIADB_PORT", port}});
  const auto refused_everywhere = [&](const std::string& why) {
    for (const auto& [command, words] : {std::pair{"list_mariadb_databases", "列出数据库失败: "},
                                         {"create_mariadb_database", "创建数据库失败: "},
                                         {"list_mariadb_tables", "列出表失败: "},
                                         {"open_mariadb_client", "打开客户端失败: "}})
      EXPECT_EQ(call_command(command, args(stale, {{"databaseName", "d"}})).json["message"], words + why) << command;
  };
  refused_everywhere("MariaDB 服务未运行");
  {
    // Another server on the record's port and socket, started on another my.cnf.
    fs::create_directories(folder() / "tmp");
    test::StandInServer foreign(bin / "mysqld", {"--defaults-file=" + (root / "other.cnf").string()}, bin,
                                test::StandInListen{socket(), {port}});
    refused_everywhere("MariaDB 服务未运行");
  }
  {
    // The record's server that does not hold the socket yet (still starting).
    test::StandInServer starting(bin / "mysqld", {"--defaults-file=" + (folder() / "my.cnf").string()}, folder(),
                                 test::StandInListen{std::nullopt, {port}});
    refused_everywhere(fmt::format("MariaDB 服务器 (进程 {}) 还没有在 \"{}\" 上接受连接", starting.pid(), socket().string()));
  }
  EXPECT_FALSE(fs::exists(bin / "args")) << "no client ran";
  auto server = serve(port);
  EXPECT_EQ(call_command("list_mariadb_databases", args(stale)).json["success"], true);
  EXPECT_EQ(client_args().at(2), "--socket=" + socket().string());
  // Initialised: my.cnf says where the server listens.
  const auto other = test::free_loopback_port();
  fs::create_directories(folder() / "data");
  test::write_file(folder() / "my.cnf", fmt::format("[client]\nport = {}\n[mysqld]\nport = {}\ndatadir = {}\n", port, other,
                                                    (folder() / "data").string()));
  server.reset();
  server = serve(other);
  EXPECT_EQ(call_command("open_mariadb_client", args(stale)).json["data"]["connectionString"],
            fmt::format("mysql://root:pw@127.0.0.1:{}", other));
}

// The client speaks over the socket the record's server was given and only when that
// server answers there: a link laid at the path leads to another server and is refused
// before any client runs.
TEST_F(MysqlClient, TheClientReachesTheSocketItsServerWasGivenAndNoLinkThere) {
  store({{"MARIADB_ROOT_PASSWORD", "pw"}, {"MARIADB_PORT", port}});
  const fs::path given = root / "run" / "quoma" / "mariadb-given.sock";
  fs::create_directories(given.parent_path());
  fs::permissions(given.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(folder() / "tmp");
  auto server = std::make_unique<test::StandInServer>(
      bin / "mysqld",
      std::vector<std::string>{"--defaults-file=" + (folder() / "my.cnf").string(), "--socket=" + given.string()},
      folder(), test::StandInListen{given, {port}});
  auto listed = call_command("list_mariadb_databases", args(kCallersCopy));
  ASSERT_EQ(listed.json["success"], true) << listed.text;
  EXPECT_EQ(client_args().at(2), "--socket=" + given.string());
  fs::remove(bin / "args");

  const fs::path other_socket = root / "other.sock";
  test::StandInServer other(bin / "mysqld", {"--defaults-file=" + (root / "other.cnf").string()}, bin,
                            test::StandInListen{other_socket, {}});
  for (const fs::path& at : {given, socket()}) {
    if (at == socket()) {
      // A server started without a socket of its own listens where my.cnf says.
      server.reset();
      server = serve(port);
    }
    fs::remove(at);
    fs::create_symlink(other_socket, at);
    for (const auto& [command, words] : {std::pair{"list_mariadb_databases", "列出数据库失败: "},
                                         {"create_mariadb_database", "创建数据库失败: "}})
      EXPECT_EQ(call_command(command, args(kCallersCopy, {{"databaseName", "d"}})).json["message"],
                fmt::format("{}MariaDB 的套接字 \"{}\" 通向另一个进程 (进程 {})，不是本服务的服务器 (进程 {})，已拒绝连接；"
                            "请检查这个位置是否被换成了指向别处的链接",
                            words, at.string(), other.pid(), server->pid()))
          << command;
    EXPECT_FALSE(fs::exists(bin / "args")) << "no client ran";
  }
}

// A password the option file cannot hold is refused before the client runs: past one line
// the client would read the rest as options of its own (tee=FILE writing a file).
TEST_F(MysqlClient, APasswordTheOptionFileCannotHoldNeverReachesTheClient) {
  auto server = serve(port);
  for (const std::string& password : {std::string(4083, 'A') + "tee=" + (root / "FILE").string(), std::string(8200, 'B')}) {
    store({{"MARIADB_ROOT_PASSWORD", password}});
    auto r = call_command("list_mariadb_databases", args(kCallersCopy));
    EXPECT_EQ(r.json["message"].get<std::string>().rfind("列出数据库失败: root 密码过长: mysql 客户端的选项文件一行最多 4094 字节", 0), 0u)
        << r.text;
  }
  EXPECT_FALSE(fs::exists(bin / "args"));
  EXPECT_FALSE(temp_files_left());
  store({{"MARIADB_ROOT_PASSWORD", std::string(4083, 'A')}});
  EXPECT_TRUE(call_command("list_mariadb_databases", args(kCallersCopy)).json["success"]);
}

// The initialisation's refusals and its reset, with a server program that cannot fill a
// data folder: enough to see what is checked and what is touched before it runs.
TEST_F(MysqlClient, InitialisationRefusesBeforeTouchingAnything) {
  const fs::path folder = root / "envs" / "e1" / "mariadb" / "10.11.6";
  Json no_env = args(nullptr, {{"rootPassword", "p"}});
  no_env["environmentId"] = "";
  auto refused = call_command("initialize_mariadb", no_env);
  EXPECT_EQ(refused.json["message"].get<std::string>().rfind("初始化 MariaDB 失败: ", 0), 0u) << refused.text;
  EXPECT_EQ(call_command("initialize_mariadb", args(nullptr, {{"rootPassword", "p"}})).text,
            R"({"success":false,"message":"MariaDB 10.11.6 未安装，请先下载并安装","data":null})");
  test::write_file(bin / "mysqld", "#!/bin/sh\necho 'cannot fill' >&2\nexit 3\n");
  fs::permissions(bin / "mysqld", fs::perms(0755));
  for (const Json& bad : {Json{{"port", "70000"}}, Json{{"port", ""}}, Json{{"bindAddress", "a\nb"}}}) {
    Json more = bad;
    more["rootPassword"] = "p";
    more["reset"] = true;
    auto r = call_command("initialize_mariadb", args(nullptr, more));
    EXPECT_EQ(r.json["message"].get<std::string>().rfind("初始化 MariaDB 失败: ", 0), 0u) << r.text;
    EXPECT_FALSE(fs::exists(root / "envs")) << r.text;
  }
  for (const std::string& password : {std::string(5000, 'B'), std::string("p\0q", 3)}) {
    auto r = call_command("initialize_mariadb", args(nullptr, {{"rootPassword", password}, {"reset", true}}));
    EXPECT_EQ(r.json["message"].get<std::string>().rfind("初始化 MariaDB 失败: root 密码", 0), 0u) << r.text;
    EXPECT_FALSE(fs::exists(root / "envs")) << r.text;
  }
  EXPECT_TRUE(call_command("initialize_mariadb", args(nullptr, {{"rootPassword", "p"}, {"port", 3306}})).rejected);
  EXPECT_TRUE(call_command("check_mariadb_initialized", {{"environmentId", "e1"}}).rejected);
}

TEST_F(MysqlClient, AnInstallFolderMariadbsScriptCannotTakeIsRefusedUpFront) {
  // mysql_install_db splits its own folder at blanks and then talks of compiling from
  // source: a data root with a blank is refused before the download and before the script.
  const fs::path blank_root = root / "data root";
  service_neighbours().services_folder = [&]() -> Result<fs::path> { return blank_root / "services"; };
  service_neighbours().envs_folder = [&]() -> Result<fs::path> { return blank_root / "envs"; };
  const fs::path install = blank_root / "services" / "mariadb" / "10.11.6";
  const std::string refusal = "MariaDB 的初始化脚本 mysql_install_db 无法处理路径中的空格: \"" + install.string() +
                              "\"，请将数据目录换到不含空格的路径";
  EXPECT_EQ(call_command("download_mariadb", {{"version", "10.11.6"}}).json["message"], "下载 MariaDB 失败: " + refusal);
  EXPECT_FALSE(fs::exists(blank_root / "services"));
  // MySQL's server initialises its folder itself, blanks and all.
  EXPECT_TRUE(MysqlService(mysql_engine()).build_download_info("8.0.35").ok());

  // A version already there (the data root moved since): the script is never run.
  test::store_record(blank_root / "envs", "e1", args(nullptr)["serviceData"]);
  for (const char* program : {"bin/mysqld", "scripts/mysql_install_db"}) {
    fs::create_directories((install / program).parent_path());
    test::write_file(install / program, "#!/bin/sh\ntouch \"$(dirname \"$0\")/../ran\"\n");
    fs::permissions(install / program, fs::perms(0755));
  }
  auto r = call_command("initialize_mariadb", args(nullptr, {{"rootPassword", "p"}}));
  EXPECT_EQ(r.json["message"], "初始化 MariaDB 失败: " + refusal) << r.text;
  EXPECT_FALSE(fs::exists(install / "ran"));
}

TEST_F(MysqlClient, ResetRemovesOnlyTheRecordsOwnEntriesAndAFailedFillCountsAsNotInitialised) {
  const fs::path folder = root / "envs" / "e1" / "mariadb" / "10.11.6";
  test::write_file(bin / "mysqld", "#!/bin/sh\necho 'cannot fill' >&2\nexit 3\n");
  fs::permissions(bin / "mysqld", fs::perms(0755));
  fs::create_directories(folder / "data" / "mysql");
  fs::create_directories(folder / "sub");
  fs::create_directories(root / "elsewhere");
  test::store_record(root / "envs", "e1", args(nullptr)["serviceData"]);
  test::write_file(folder / "sub" / "service.json", "{}");
  test::write_file(folder / "stray", "x");
  test::write_file(root / "elsewhere" / "keep", "x");
  fs::create_directory_symlink(root / "elsewhere", folder / "link");
  auto r = call_command("initialize_mariadb", args(nullptr, {{"rootPassword", "p"}, {"reset", true}}));
  EXPECT_EQ(r.text, R"({"success":false,"message":"初始化 MariaDB 失败: 初始化数据目录失败: cannot fill","data":null})");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  // The marker stays: the folder is half-done, and the next run redoes it without a reset.
  // What the user put beside the record's own entries stays.
  EXPECT_EQ(left, (std::set<std::string>{"service.json", "server.lock", ".initialising", "my.cnf", "data", "logs", "tmp",
                                         "sub", "stray", "link"}));
  EXPECT_TRUE(fs::is_empty(folder / "data"));
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "keep"));
  EXPECT_EQ(call_command("check_mariadb_initialized", args(nullptr)).text,
            R"({"success":true,"message":"MariaDB 未初始化","data":{"initialized":false}})");
  EXPECT_EQ(call_command("initialize_mariadb", args(nullptr, {{"rootPassword", "p"}})).json["message"],
            "初始化 MariaDB 失败: 初始化数据目录失败: cannot fill");
}

}  // namespace
}  // namespace quoma
