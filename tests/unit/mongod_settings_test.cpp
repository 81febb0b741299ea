// What the MongoDB run control reads of a record and its mongod.conf, and the replies
// that need no server: the configuration path rule, the network settings, the folders a
// start makes, the configuration text.
#include <gtest/gtest.h>

#include "manager/services/mongodb/mongod_conf.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

struct NetworkCase {
  const char* name;
  const char* net;  // the lines under "net:"; nullptr: no file at all
  const char* port;
  const char* bind_status;    // BindIpOrBindUnderscoreIp
  const char* bind_launcher;  // BindIpOnly
};

TEST(MongodSettings, NetworkSettingsByKindOfValue) {
  // A string port is taken as it stands, even "abc", and a whole number is rewritten in plain
  // decimal, so +027021 gives 27021. A fraction, boolean, negative number or list falls back to
  // 27017, and a bindIp that is a list to 127.0.0.1. Text that is not YAML gives the same defaults
  // as no file. Shell characters in bindIp come back unchanged, so whoever builds a command from
  // it has to treat it as data.
  const NetworkCase cases[] = {
      {"written by the initialisation", "  port: 27017\n  bindIp: 127.0.0.1\n", "27017", "127.0.0.1", "127.0.0.1"},
      {"quoted port", "  port: \"27018\"\n", "27018", "127.0.0.1", "127.0.0.1"},
      {"tagged string port", "  port: !!str 27019\n", "27019", "127.0.0.1", "127.0.0.1"},
      {"own tag on a number", "  port: !mine 27020\n", "27020", "127.0.0.1", "127.0.0.1"},
      {"plain text port", "  port: abc\n", "abc", "127.0.0.1", "127.0.0.1"},
      {"leading plus and zeros", "  port: +027021\n", "27021", "127.0.0.1", "127.0.0.1"},
      {"fraction", "  port: 27018.5\n", "27017", "127.0.0.1", "127.0.0.1"},
      {"boolean", "  port: true\n", "27017", "127.0.0.1", "127.0.0.1"},
      {"negative", "  port: -1\n", "27017", "127.0.0.1", "127.0.0.1"},
      {"list", "  port: [1]\n", "27017", "127.0.0.1", "127.0.0.1"},
      {"bind_ip alone", "  bind_ip: 0.0.0.0\n", "27017", "0.0.0.0", "127.0.0.1"},
      {"bindIp wins over bind_ip", "  bindIp: ::1\n  bind_ip: 0.0.0.0\n", "27017", "::1", "::1"},
      {"bindIp as a list", "  bindIp: [a, b]\n", "27017", "127.0.0.1", "127.0.0.1"},
      {"bindIp quoted with shell text", "  bindIp: \"a;b`c`$(d)\"\n", "27017", "a;b`c`$(d)", "a;b`c`$(d)"},
      {"not YAML", "  port: [unclosed\n", "27017", "127.0.0.1", "127.0.0.1"},
      {"no file", nullptr, "27017", "127.0.0.1", "127.0.0.1"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const fs::path config = dir / "mongod.conf";
    // The rows share one path; without this the "no file" row would read the file of the row
    // before it.
    fs::remove(config);
    // The row's lines are indented by two blanks so that they fall under net:, the last key
    // written here.
    if (c.net) test::write_file(config, std::string("storage:\n  dbPath: /x\nnet:\n") + c.net);
    auto status = read_mongod_network(config, BindKeys::BindIpOrBindUnderscoreIp);
    EXPECT_EQ(status.port, c.port) << c.name;
    EXPECT_EQ(status.bind_ip, c.bind_status) << c.name;
    EXPECT_EQ(read_mongod_network(config, BindKeys::BindIpOnly).bind_ip, c.bind_launcher) << c.name;
  }
}

// The path rule has three outcomes: no entry, or one that is not a string, gives the install
// folder's mongod.conf; an empty string gives an empty path, not the default; other text is used
// as written.
TEST(MongodSettings, ConfigPathRuleAndFoldersAStartMakes) {
  const fs::path install = "/opt/i";
  ServiceData record;
  EXPECT_EQ(run_config_path(record, install), install / "mongod.conf");
  record.metadata = Json{{"MONGODB_CONFIG", 5}};
  EXPECT_EQ(run_config_path(record, install), install / "mongod.conf");
  record.metadata = Json{{"MONGODB_CONFIG", ""}};
  EXPECT_EQ(run_config_path(record, install), fs::path());
  record.metadata = Json{{"MONGODB_CONFIG", "/c/m.conf"}};
  EXPECT_EQ(run_config_path(record, install), fs::path("/c/m.conf"));

  test::TempDir dir;
  const fs::path config = dir / "mongod.conf";
  // dbPath names a folder and is made itself, while systemLog.path names a file, so just its
  // parent is made. The blank in "a b" checks that the quoted path is kept whole.
  test::write_file(config, "storage:\n  dbPath: \"" + (dir / "a b" / "data").string() +
                               "\"\nsystemLog:\n  path: " + (dir / "logs" / "mongod.log").string() + "\n");
  ASSERT_TRUE(ensure_config_directories(config));
  EXPECT_TRUE(fs::is_directory(dir / "a b" / "data"));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  EXPECT_FALSE(fs::exists(dir / "logs" / "mongod.log"));
  EXPECT_EQ(config_log_path(config), dir / "logs" / "mongod.log");
  test::write_file(config, "storage: [\n");
  EXPECT_TRUE(ensure_config_directories(config));  // not YAML: nothing made, no failure
  // A missing file is a failure, unlike one that is there but cannot be parsed.
  EXPECT_FALSE(ensure_config_directories(dir / "missing.conf"));
}

// Points the shared folder look-ups at a temporary root, so that commands run through the
// dispatcher find their records and programs there. The copy in saved is taken while the fixture
// is constructed, before SetUp replaces the functions.
class MongodbRunCommands : public ::testing::Test {
 protected:
  test::TempDir root;
  ServiceNeighbours saved = service_neighbours();
  ServiceData record;

  // Sets paths but makes no folder: a test that finds root / "envs" afterwards knows that call()
  // or a command made it.
  void SetUp() override {
    service_neighbours().services_folder = [this]() -> Result<fs::path> { return root / "services"; };
    service_neighbours().envs_folder = [this]() -> Result<fs::path> { return root / "envs"; };
    record.id = "r1";
    record.service_type = ServiceType::Mongodb;
    record.version = "8.2.1";
  }
  // The replaced functions capture this fixture, so they must be gone before it is destroyed.
  void TearDown() override { service_neighbours() = saved; }
  // The last part has to match record.version, as the commands look for the program under the
  // record's own version.
  fs::path install() const { return root / "services" / "mongodb" / "8.2.1"; }
  // The commands work on the record as stored: each call stores it first.
  test::CallResult call(const std::string& command) {
    const fs::path folder = root / "envs" / "e1" / "mongodb" / "8.2.1";
    fs::create_directories(folder);
    test::write_file(folder / "service.json", to_file_text(record));
    return test::call_command(command, {{"environmentId", "e1"}, {"serviceData", to_page_json(record)}});
  }
};

TEST_F(MongodbRunCommands, RepliesThatNeedNoServer) {
  // The program is looked for before the configuration, so this reply comes although mongod.conf
  // is missing too.
  const std::string no_program = R"({"success":false,"message":"mongod 可执行文件不存在","data":null})";
  EXPECT_EQ(call("start_mongodb_service").text, no_program);
  EXPECT_EQ(call("get_mongodb_service_status").text, no_program);
  fs::create_directories(install() / "bin");
  // An empty file is enough to pass the check for the program. It is never run, because each start
  // below stops at the configuration.
  test::write_file(install() / "bin" / "mongod", "");

  // Not initialised: the install folder's mongod.conf, and the defaults.
  EXPECT_EQ(call("start_mongodb_service").json["message"], "配置文件不存在: " + (install() / "mongod.conf").string());
  auto status = call("get_mongodb_service_status").json["data"];
  EXPECT_EQ(status["configPath"], (install() / "mongod.conf").string());
  EXPECT_EQ(status["port"], "27017");
  EXPECT_EQ(status["bindIp"], "127.0.0.1");
  // Without an entry this command names the data folder's mongod.conf, while start and status
  // above name the install folder's. A missing file gives empty content and still succeeds.
  const fs::path data_conf = root / "envs" / "e1" / "mongodb" / "8.2.1" / "mongod.conf";
  EXPECT_EQ(call("get_mongodb_config").text,
            R"({"success":true,"message":"获取 MongoDB 配置成功","data":{"configPath":")" + data_conf.string() +
                R"(","content":""}})");

  // An empty entry: start names nothing after the colon; the text comes from the data folder.
  record.metadata = Json{{"MONGODB_CONFIG", ""}};
  EXPECT_EQ(call("start_mongodb_service").text, R"({"success":false,"message":"配置文件不存在: ","data":null})");
  test::write_file(data_conf, "net:\n  port: \"27018\"\n");
  EXPECT_EQ(call("get_mongodb_config").json["data"]["content"], "net:\n  port: \"27018\"\n");

  record.metadata = Json{{"MONGODB_CONFIG", data_conf.string()}};
  status = call("get_mongodb_service_status").json["data"];
  EXPECT_EQ(status["port"], "27018");
  // Compares the two fields with each other rather than with a fixed value, so the check holds
  // whichever state is reported.
  EXPECT_EQ(status["isRunning"], status["status"] == "running");

  // A file that cannot be read: start fails with its error, the text says so.
  fs::remove(data_conf);
  // A folder in the file's place exists, so it passes the existence check, but reading it fails,
  // for root as well, which a file without read permission would not ensure.
  fs::create_directories(data_conf);
  // rfind with position 0 tests for a prefix; the system's error text after it is left open.
  EXPECT_EQ(call("start_mongodb_service").json["message"].get<std::string>().rfind("启动失败: ", 0), 0u);
  EXPECT_EQ(call("get_mongodb_config").json["data"]["content"].get<std::string>().rfind("读取配置文件失败: ", 0), 0u);
}

// A record that is not stored (deleted, or its environment deleted) is neither started
// nor initialised, and nothing is made for it; another type's record is refused.
TEST_F(MongodbRunCommands, RecordsTheStoreDoesNotHoldAreRefused) {
  // With the program in place, a refusal can't come from its absence. The test uses
  // test::call_command directly because the fixture's call() would store the record first.
  fs::create_directories(install() / "bin");
  test::write_file(install() / "bin" / "mongod", "");
  const Json args = {{"environmentId", "e1"}, {"serviceData", to_page_json(record)}};
  Json init = args;
  init.update({{"adminUsername", "admin"}, {"adminPassword", "pw"}, {"reset", true}});
  for (const auto& [command, call_args] : {std::pair{"start_mongodb_service", args}, std::pair{"restart_mongodb_service", args},
                                           std::pair{"get_mongodb_service_status", args}, std::pair{"initialize_mongodb", init}}) {
    auto r = test::call_command(command, call_args);
    EXPECT_EQ(r.json["success"], false) << command;
    EXPECT_NE(r.json["message"].get<std::string>().find("环境不存在: e1"), std::string::npos) << r.text;
  }
  // install() lies under services, so an envs folder here could only come from one of the
  // commands.
  EXPECT_FALSE(fs::exists(root / "envs")) << "no record folder made";
  Json nginx = args;
  // Environment e1 is still absent, yet the reply names the type: the type is checked before the
  // record is looked up.
  nginx["serviceData"]["type"] = "nginx";
  EXPECT_EQ(test::call_command("start_mongodb_service", nginx).text,
            R"({"success":false,"message":"启动失败: 服务类型不符: 该操作只适用于 MongoDB，收到的服务数据是 nginx","data":null})");
}

}  // namespace
}  // namespace quoma
