// MongoDB administration and launchers with a stand-in server: the look-up order and its
// texts on the stored record, the refusals that start no process, how the shell tool's
// output is read (a scripted program in the tool's place), and the launchers with stub
// programs on PATH.
// The real shell tool against the stand-in server is in tests/rig_suites/mongodb.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/service_neighbours.hpp"
#include "manager_fixture.hpp"
#include "support/dispatch.hpp"
#include "support/ports.hpp"
#include "support/stand_in_server.hpp"
#include "support/stored_records.hpp"
#include "support/stub_program.hpp"
#include "support/temp_dir.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

// A program in mongosh's place: records its arguments and standard input, then writes
// the output, error and exit code the test set.
constexpr const char* kScriptedTool = R"sh(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$@" >>"$d/calls"
cat >"$d/stdin"
cat "$d/out" 2>/dev/null
cat "$d/err" >&2 2>/dev/null
exit "$(cat "$d/code" 2>/dev/null || echo 0)"
)sh";

class MongodbAdmin : public ::testing::Test {
 protected:
  // A blank and quotes in the data root: paths reach programs as whole arguments.
  test::TempDir dir;
  fs::path root = dir / "da ta 'root' \"q\"";
  ServiceNeighbours saved = service_neighbours();
  std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
  ServiceData record;
  std::string port = std::to_string(test::free_loopback_port());
  // The record's server: the version's program working in the record's folder.
  std::unique_ptr<test::StandInServer> serve() const {
    return std::make_unique<test::StandInServer>(bin() / "mongod", std::vector<std::string>{"--config", config().string()},
                                                 config().parent_path(),
                                                 test::StandInListen{std::nullopt, {static_cast<std::uint16_t>(std::stoi(port))}});
  }

  fs::path bin() const { return root / "services" / "mongodb" / "8.2.1" / "bin"; }
  fs::path config() const { return root / "envs" / "e1" / "mongodb" / "8.2.1" / "mongod.conf"; }

  void SetUp() override {
    service_neighbours().services_folder = [this]() -> Result<fs::path> { return root / "services"; };
    service_neighbours().envs_folder = [this]() -> Result<fs::path> { return root / "envs"; };
    set_secret_store(store);
    fs::create_directories(bin());
    test::write_file(bin() / "mongod", "");
    test::write_file(bin() / "mongosh", kScriptedTool);
    fs::permissions(bin() / "mongosh", fs::perms::owner_all);
    fs::create_directories(config().parent_path());
    test::write_file(config(), "net:\n  port: " + port + "\n  bindIp: 127.0.0.1\n");
    record.id = "r1";
    record.service_type = ServiceType::Mongodb;
    record.version = "8.2.1";
    record.metadata = Json{{"MONGODB_CONFIG", config().string()}, {"MONGODB_ADMIN_USERNAME", "root"}};
    store->items["mongodb-admin/e1/r1"] = "s3cr\"et";
  }
  void TearDown() override {
    service_neighbours() = saved;
    set_secret_store(nullptr);
  }
  void tool_answers(const std::string& out, int code = 0, const std::string& err = "") {
    test::write_file(bin() / "out", out);
    test::write_file(bin() / "err", err);
    test::write_file(bin() / "code", std::to_string(code));
  }
  std::string tool_calls() const { return fs::exists(bin() / "calls") ? test::read_file(bin() / "calls") : ""; }
  std::string call(const std::string& command, Json extra = Json::object()) {
    extra["environmentId"] = "e1";
    extra["serviceData"] = to_page_json(record);
    test::store_record(root / "envs", "e1", extra["serviceData"]);
    return test::call_command(command, extra).text;
  }
};

std::string failure_reply(const std::string& message) { return R"({"success":false,"message":")" + message + R"(","data":null})"; }

TEST_F(MongodbAdmin, LookUpOrderAndTextsStartNoTool) {
  const Json user = {{"username", "u"}, {"password", "p"}, {"databases", {"d"}}, {"roles", {"read"}}};
  struct Case {
    const char* name;
    Json metadata;  // discarded: no metadata at all
    const char* command;
    Json extra;
    const char* reply;
  };
  const Json none(Json::value_t::discarded);
  const Json no_config = {{"MONGODB_ADMIN_USERNAME", "root"}};
  const Json no_admin = {{"MONGODB_CONFIG", config().string()}};
  const Case cases[] = {
      {"databases without metadata", none, "list_mongodb_databases", {}, "获取数据库列表失败: 未找到管理员用户名"},
      {"databases without config", no_config, "list_mongodb_collections", {{"databaseName", "d"}}, "获取集合列表失败: 未找到配置文件路径"},
      {"empty name first", none, "create_mongodb_database", {{"databaseName", ""}}, "创建数据库失败: 数据库名称不能为空"},
      {"users without metadata", none, "list_mongodb_users", {}, "获取用户列表失败: 未找到 metadata"},
      {"users: the file before the name", Json::object(), "create_mongodb_user", user, "创建用户失败: 未找到 MongoDB 配置文件路径"},
      {"users without admin", no_admin, "list_mongodb_users", {}, "获取用户列表失败: 未找到管理员用户名"},
      {"delete: the name before the file", Json::object(), "delete_mongodb_user", {{"username", "u"}}, "删除用户失败: 未找到管理员用户名"},
      {"delete the administrator", no_config, "delete_mongodb_user", {{"username", "root"}}, "删除用户失败: 不能删除管理员用户"},
  };
  for (const auto& c : cases) {
    if (c.metadata.is_discarded()) {
      record.metadata.reset();
    } else {
      record.metadata = c.metadata;
    }
    EXPECT_EQ(call(c.command, c.extra), failure_reply(c.reply)) << c.name;
  }
  EXPECT_EQ(tool_calls(), "");
}

TEST_F(MongodbAdmin, ThePortLineMustBeAPortAndTheToolMustExist) {
  const std::pair<const char*, const char*> files[] = {
      {"storage:\n  dbPath: /d\n", "获取数据库列表失败: 无法从配置文件中解析端口"},
      {"net:\n  port: 27017 # local\n", "获取数据库列表失败: 端口无效: \\\"27017 # local\\\""},
      // Text that would make the address name another host, where the password would go.
      {"net:\n  port: 1@elsewhere.example:27017\n", "获取数据库列表失败: 端口无效: \\\"1@elsewhere.example:27017\\\""},
  };
  for (const auto& [text, reply] : files) {
    test::write_file(config(), text);
    EXPECT_EQ(call("list_mongodb_databases"), failure_reply(reply)) << text;
  }
  EXPECT_EQ(tool_calls(), "");
  test::write_file(config(), "net:\n  port: 27017\n");
  fs::remove(bin() / "mongosh");
  EXPECT_EQ(call("list_mongodb_databases"), failure_reply("获取数据库列表失败: mongosh 未安装，请先安装 MongoDB"));
  EXPECT_EQ(call("list_mongodb_users"), failure_reply("获取用户列表失败: mongosh 未安装"));
}

TEST_F(MongodbAdmin, ThePortIsTheFirstLineThatBeginsWithPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"net:\n  port: 27017\n", "27017"},  {"port:27018", "27018"},      {"  \t port:   27019  \r\n", "27019"},
      {"ports: 1\nPort: 2\n#port: 3\nport: 4\nport: 5\n", "4"}, {"port:", ""}, {"x:\n  port: 1 # c\n", "1 # c"},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(MongodbService::parse_port_from_config(text).value(), port) << text;
  EXPECT_EQ(MongodbService::parse_port_from_config("net: {}\n").error().message(), "无法从配置文件中解析端口");
}

TEST_F(MongodbAdmin, TheToolsOutputAndFailures) {
  auto server = serve();
  tool_answers(R"({"databases":[{"name":"a","sizeOnDisk":8192,"empty":true,"x":1},{"sizeOnDisk":1.5},)"
               R"({"name":7,"sizeOnDisk":99999999999999999999,"empty":"no"}],"totalSize":1,"ok":1})" "\n");
  EXPECT_EQ(call("list_mongodb_databases"),
            R"({"success":true,"message":"获取数据库列表成功","data":{"databases":[)"
            R"({"empty":true,"name":"a","sizeOnDisk":8192},{"empty":false,"name":"","sizeOnDisk":0},)"
            R"({"empty":false,"name":"","sizeOnDisk":0}]}})");
  // The address and --quiet; the password only in the script on standard input.
  EXPECT_EQ(tool_calls(), "mongodb://127.0.0.1:" + port + "/?authSource=admin\n--quiet\n--file\n/dev/stdin\n");
  EXPECT_NE(test::read_file(bin() / "stdin").find(R"(auth("root", "s3cr\"et"))"), std::string::npos);

  tool_answers(R"({"ok":1})");
  EXPECT_EQ(call("list_mongodb_databases"), failure_reply("获取数据库列表失败: 无法解析数据库列表"));
  EXPECT_EQ(call("list_mongodb_users"), failure_reply("获取用户列表失败: 解析用户列表失败"));
  tool_answers(R"({"users":[],"ok":1})");
  EXPECT_EQ(call("list_mongodb_users"), R"({"success":true,"message":"获取用户列表成功，共 0 个用户","data":{"users":[]}})");
  // A failing script: the exit text and the tool's error output as it came, line end
  // included, the password hidden.
  tool_answers("", 1, "MongoServerError: bad s3cr\"et\n");
  EXPECT_EQ(call("list_mongodb_collections", {{"databaseName", ""}}),
            failure_reply(R"(获取集合列表失败: 列出集合失败: MongoServerError: bad ******\n)"));
  EXPECT_EQ(call("update_mongodb_user_roles", {{"username", "u"}, {"databases", {"a", "b"}}, {"roles", {"read"}}}),
            failure_reply("更新用户权限失败: 数据库列表与角色列表的长度不一致"));
}

// The caller's copy names nothing that is read: a FIFO or an endless device as its
// configuration is answered at once from the stored record. Only the record's own server
// is reached: another mongod on the port is not it.
TEST_F(MongodbAdmin, TheStoredRecordAndItsOwnServerDecide) {
  tool_answers(R"({"users":[],"ok":1})");
  test::store_record(root / "envs", "e1", to_page_json(record));
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Json user = {{"username", "u"}, {"password", "p"}, {"databases", {"d"}}, {"roles", {"read"}}};
  const auto answers = [&](const std::string& expected_start) {
    for (const std::string& named : {fifo.string(), std::string("/dev/zero")}) {
      ServiceData copy = record;
      (*copy.metadata)["MONGODB_CONFIG"] = named;
      for (const auto& [command, extra] : {std::pair{"list_mongodb_users", Json::object()}, {"create_mongodb_user", user},
                                           {"update_mongodb_user_roles", user}}) {
        Json args = extra;
        args["environmentId"] = "e1";
        args["serviceData"] = to_page_json(copy);
        const std::string text = test::call_command(command, args).text;
        EXPECT_EQ(text.rfind(expected_start, 0), 0u) << command << " " << named << ": " << text;
      }
    }
  };
  answers(R"({"success":false,"message":")");
  EXPECT_EQ(call("list_mongodb_users"), failure_reply("获取用户列表失败: MongoDB 服务未运行"));
  {
    test::StandInServer foreign(bin() / "mongod", {"--config", config().string()}, dir.path(),
                                test::StandInListen{std::nullopt, {static_cast<std::uint16_t>(std::stoi(port))}});
    EXPECT_EQ(call("list_mongodb_users"), failure_reply("获取用户列表失败: MongoDB 服务未运行"));
    EXPECT_EQ(call("open_mongodb_shell"), failure_reply("打开 Mongo Shell 失败: MongoDB 服务未运行"));
  }
  EXPECT_EQ(tool_calls(), "") << "the tool never ran";
  auto server = serve();
  answers(R"({"success":true,)");
  EXPECT_NE(tool_calls().find("--port\n" + port + "\n"), std::string::npos);
  // A stored configuration that is no regular file is refused, never read.
  (*record.metadata)["MONGODB_CONFIG"] = fifo.string();
  EXPECT_EQ(call("list_mongodb_users").rfind(R"({"success":false,"message":"获取用户列表失败: )", 0), 0u);
}

TEST_F(MongodbAdmin, LaunchersHandTheConnectionStringAsOneArgument) {
  test::TempDir path_dir, marks;
  const std::string hostile = "127.0.0.1;touch " + (marks / "a").string() + "`touch " + (marks / "b").string() +
                              "`$(touch " + (marks / "c").string() + ")";
  Json quoted = hostile;
  test::write_file(config(), "net:\n  port: \"" + port + "\"\n  bindIp: " + quoted.dump() + "\n");
  const std::string connection = "mongodb://" + hostile + ":" + port;
  auto server = serve();
  // A terminal that records how it was started and runs what follows -e, and the user's
  // shell; the tool in the install folder records its arguments.
  test::write_stub(path_dir.path(), "terminal-record");
  test::write_file(path_dir / "x-terminal-emulator",
                   "#!/bin/sh\n\"$(dirname \"$0\")/terminal-record\" \"$@\"\nshift\nexec \"$@\"\n");
  fs::permissions(path_dir / "x-terminal-emulator", fs::perms::owner_all);
  test::write_stub(path_dir.path(), "user-shell");
  test::ScopedEnv path("PATH", path_dir.path().string() + ":/usr/bin:/bin");
  test::ScopedEnv shell("SHELL", (path_dir / "user-shell").string());

  const std::string opened = R"({"success":true,"message":"Mongo Shell 已打开","data":{"connectionString":)" +
                             Json(connection).dump() + "}}";
  EXPECT_EQ(call("open_mongodb_shell"), opened);
  // The shell runs once the tool has ended.
  EXPECT_EQ(test::wait_for_stub_calls(path_dir.path(), "user-shell", 1).size(), 1u);
  EXPECT_EQ(tool_calls(), connection + "\n");
  auto terminal = test::stub_calls(path_dir.path(), "terminal-record");
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0], (std::vector<std::string>{"-e", "sh", "-c", "\"$@\"; exec \"${SHELL:-sh}\"", "sh",
                                                   (bin() / "mongosh").string(), connection}));
  for (const char* mark : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(marks / mark)) << mark;

  // The desktop client: one argument; missing, a failure rather than "opened".
  EXPECT_EQ(call("open_mongodb_compass"),
            failure_reply("无法打开 MongoDB Compass: 未找到程序 mongodb-compass。请确保已安装 MongoDB Compass。"));
  test::write_stub(path_dir.path(), "mongodb-compass");
  EXPECT_EQ(call("open_mongodb_compass"), R"({"success":true,"message":"MongoDB Compass 已打开","data":{"connectionString":)" +
                                              Json(connection).dump() + "}}");
  EXPECT_EQ(test::wait_for_stub_calls(path_dir.path(), "mongodb-compass", 1),
            (std::vector<std::vector<std::string>>{{connection}}));
  for (const char* mark : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(marks / mark)) << mark;

  fs::remove(path_dir / "x-terminal-emulator");
  test::ScopedEnv bare_path("PATH", path_dir.path().string());
  EXPECT_EQ(call("open_mongodb_shell"), failure_reply("无法打开 Mongo Shell: 未找到终端程序。请确保已安装 mongosh 或 mongo。"));
}

}  // namespace
}  // namespace quoma
