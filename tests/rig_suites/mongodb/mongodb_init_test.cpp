// Initialisation and run control of a MongoDB record with the real mongosh and the
// stand-in server, in the sandbox (its private loopback makes 27017 and 27018 ours): the
// progress events the page hears, the files, the keychain item, and start, status, stop
// and restart, also from a fresh application.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "manager/services/mongodb/mongodb_admin_password.hpp"
#include "manager/services/mongodb/mongosh.hpp"
#include "record_rig.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::steps;

// A quote of each kind, a backslash, a blank and letters outside ASCII. (A line break
// is a character SASLprep prohibits: the server refuses such a password.)
const std::string kPassword = "p'w \"q\" \\ 秘密 x";

const test::Steps kPlainSteps = steps({
    {"mongodb_check_installation", "检查安装状态..."},
    {"mongodb_check_installation", "已安装"},
    {"mongodb_check_existing", "检查初始化状态..."},
    {"mongodb_check_existing", "未初始化，继续执行初始化流程"},
    {"mongodb_create_directories", "创建目录结构..."},
    {"mongodb_create_directories", "目录结构创建完成"},
    {"mongodb_create_keyfile", "跳过 keyfile 生成（单机模式）"},
    {"mongodb_create_config", "创建配置文件..."},
    {"mongodb_create_config", "配置文件创建完成"},
    {"mongodb_create_admin", "启动临时实例并创建管理员用户..."},
    {"mongodb_create_admin", "管理员用户创建完成"},
    {"mongodb_init_replica_set", "跳过副本集初始化（未启用）"},
    {"mongodb_complete", "初始化完成！"},
});

// What a fresh run reports after its first two steps, for a folder of the given state.
test::Steps with_start(test::Steps head, const test::Steps& tail) {
  head.insert(head.end(), tail.begin() + 4, tail.end());
  return head;
}

std::string status_of(test::RecordRig& rig) {
  auto reply = rig.call("get_mongodb_service_status");
  EXPECT_EQ(reply.json["success"], true) << reply.text;
  return reply.json["data"].value("status", "");
}

// The administrator authenticates with the password the user typed.
MongoshOutput as_admin(const test::RecordRig& rig, const std::string& port, const std::string& script) {
  MongoshRun run;
  run.args = {"--host", "127.0.0.1", "--port", port, "--quiet"};
  run.script = "const admin = db.getSiblingDB('admin');\nadmin.auth('admin', " + js_string_literal(kPassword) +
               ");\n" + script;
  run.secrets = {kPassword};
  auto out = run_mongosh(rig.mongosh(), run);
  EXPECT_TRUE(out) << out.error().full();
  return out ? *out : MongoshOutput{};
}

void expect_no_password(test::RecordRig& rig, const test::CallResult& reply) {
  EXPECT_EQ(reply.text.find("秘密"), std::string::npos) << reply.text;
  EXPECT_EQ(rig.logs.text().find("秘密"), std::string::npos);
  for (const auto& [event, payload] : rig.app->events()) EXPECT_EQ(payload.dump().find("秘密"), std::string::npos);
}

TEST(MongodbInit, PlainRecordInitialisesRunsStopsRestartsAndResets) {
  if (!test::inside_sandbox()) return;
  test::RecordRig rig;
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  auto reply = rig.initialize(kPassword);
  expect_no_password(rig, reply);
  ASSERT_EQ(reply.json["success"], true) << reply.text;
  EXPECT_EQ(rig.take_steps(), kPlainSteps);
  const fs::path f = rig.data_folder();
  EXPECT_EQ(reply.json["data"], OrderedJson::parse(Json{{"adminUsername", "admin"},
                                                        {"bindIp", "127.0.0.1"},
                                                        {"configPath", (f / "mongod.conf").string()},
                                                        {"dataPath", (f / "data").string()},
                                                        {"keyfilePath", ""},
                                                        {"logPath", (f / "logs").string()},
                                                        {"port", "27017"},
                                                        {"replicaSetInitialized", false}}
                                                       .dump()));
  EXPECT_TRUE(fs::exists(f / "logs" / "mongod-init.log"));
  EXPECT_FALSE(fs::exists(f / "mongodb-keyfile"));
  EXPECT_EQ(test::read_file(f / "mongod.conf").find("replication"), std::string::npos);
  EXPECT_EQ(read_mongodb_admin_password(rig.environment_id, rig.record.id).value(), kPassword);
  EXPECT_EQ(rig.call("check_mongodb_initialized").text,
            R"({"success":true,"message":"检查初始化状态成功","data":{"initialized":true}})");

  // Initialised already: refused, nothing changed.
  reply = rig.initialize("other");
  EXPECT_EQ(reply.text, R"({"success":false,"message":"MongoDB 已经初始化，如需重新初始化请使用重置功能","data":null})");
  EXPECT_EQ(rig.take_steps(), steps({{"mongodb_check_installation", "检查安装状态..."},
                                     {"mongodb_check_installation", "已安装"},
                                     {"mongodb_check_existing", "检查初始化状态..."},
                                     {"mongodb_check_existing", "已初始化"}}));

  // start -> running; the administrator exists with the password as typed.
  reply = rig.call("start_mongodb_service");
  ASSERT_EQ(reply.json["success"], true) << reply.text;
  EXPECT_EQ(reply.json["data"]["configPath"], (f / "mongod.conf").string());
  EXPECT_EQ(status_of(rig), "running");
  const pid_t first = rig.server_pid().value();
  auto auth = as_admin(rig, "27017", "print(JSON.stringify(admin.getUsers().users.map(u => u.user)));");
  ASSERT_TRUE(auth.success()) << auth.failure_text();
  EXPECT_EQ(parse_mongosh_json(auth).value(), Json::array({"admin"}));

  // A reset needs the server stopped.
  reply = rig.initialize("other", {{"reset", true}});
  EXPECT_EQ(reply.text, R"({"success":false,"message":"MongoDB 正在运行中,请先停止服务后再进行重置","data":null})");
  EXPECT_EQ(rig.take_steps(), steps({{"mongodb_check_installation", "检查安装状态..."},
                                     {"mongodb_check_installation", "已安装"},
                                     {"mongodb_reset", "MongoDB 正在运行中,请先停止服务后再进行重置"}}));
  EXPECT_TRUE(fs::exists(f / "data" / "mongod.lock"));

  // stop -> stopped, the server reaped; restart from stopped and from running.
  EXPECT_EQ(rig.call("stop_mongodb_service").text, R"({"success":true,"message":"停止 MongoDB 成功","data":null})");
  EXPECT_TRUE(test::wait_until_gone(first));
  EXPECT_EQ(status_of(rig), "stopped");

  // A server that ends during start-up is a failure carrying its log's last lines.
  {
    test::PlainListener someone_else(27017);
    reply = rig.call("start_mongodb_service");
    EXPECT_EQ(reply.json["success"], false);
    const std::string message = reply.json["message"];
    EXPECT_EQ(message.rfind("启动失败: 服务器在就绪前已退出: ", 0), 0u) << message;
    EXPECT_NE(message.find("Address already in use"), std::string::npos) << message;
    EXPECT_EQ(status_of(rig), "stopped");  // the port's listener is not a mongod
    EXPECT_EQ(someone_else.connections(), 0u);
  }
  ASSERT_EQ(rig.call("restart_mongodb_service").json["success"], true);
  EXPECT_EQ(status_of(rig), "running");
  const pid_t second = rig.server_pid().value();
  ASSERT_EQ(rig.call("restart_mongodb_service").json["success"], true);
  EXPECT_EQ(status_of(rig), "running");
  EXPECT_TRUE(test::wait_until_gone(second));
  EXPECT_NE(rig.server_pid().value(), second);

  // A fresh application finds the server again, and stops it.
  const pid_t third = rig.server_pid().value();
  EXPECT_EQ(rig.invoke("get_mongodb_service_status").json["data"]["status"], "running");
  EXPECT_EQ(rig.invoke("stop_mongodb_service").json["success"], true);
  EXPECT_TRUE(test::wait_until_gone(third));
  EXPECT_EQ(status_of(rig), "stopped");

  // A reset of the stopped record keeps service.json and initialises again.
  const std::string record_file = test::read_file(f / "service.json");
  reply = rig.initialize("second password", {{"reset", true}});
  ASSERT_EQ(reply.json["success"], true) << reply.text;
  test::Steps reset = steps({{"mongodb_check_installation", "检查安装状态..."},
                             {"mongodb_check_installation", "已安装"},
                             {"mongodb_reset", "清理现有数据..."},
                             {"mongodb_reset", "数据清理完成"}});
  EXPECT_EQ(rig.take_steps(), with_start(reset, kPlainSteps));
  EXPECT_EQ(test::read_file(f / "service.json"), record_file);
  EXPECT_FALSE(fs::exists(f / "mongod.pid"));
  EXPECT_EQ(read_mongodb_admin_password(rig.environment_id, rig.record.id).value(), "second password");
}

TEST(MongodbInit, ReplicaSetRecordGetsItsKeyFileAndRunsAsAMember) {
  if (!test::inside_sandbox()) return;
  test::RecordRig rig;
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  auto reply = rig.initialize(kPassword, {{"enableReplicaSet", true}, {"port", "27019"}, {"bindIp", nullptr}});
  expect_no_password(rig, reply);
  ASSERT_EQ(reply.json["success"], true) << reply.text;
  test::Steps expected = kPlainSteps;
  expected[6] = {"mongodb_create_keyfile", "MongoDB: 生成安全密钥文件..."};
  expected.insert(expected.begin() + 7, {"mongodb_create_keyfile", "MongoDB: 安全密钥文件生成完成"});
  expected[12] = {"mongodb_init_replica_set", "MongoDB: 初始化副本集..."};
  expected.insert(expected.begin() + 13, {"mongodb_init_replica_set", "MongoDB: 副本集初始化完成"});
  EXPECT_EQ(rig.take_steps(), expected);
  const fs::path f = rig.data_folder();
  const auto& data = reply.json["data"];
  EXPECT_EQ(data["keyfilePath"], (f / "mongodb-keyfile").string());
  EXPECT_EQ(data["port"], "27019");
  EXPECT_EQ(data["bindIp"], "127.0.0.1");
  EXPECT_EQ(data["replicaSetInitialized"], true);
  struct stat st {};
  ASSERT_EQ(::stat((f / "mongodb-keyfile").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(st.st_size, 1008);
  const std::string config = test::read_file(f / "mongod.conf");
  EXPECT_NE(config.find("  port: 27019\n"), std::string::npos) << config;
  EXPECT_NE(config.find("replication:\n  replSetName: rs0\n"), std::string::npos) << config;
  EXPECT_TRUE(fs::exists(f / "logs" / "mongod-replica-init.log"));
  EXPECT_EQ(read_mongodb_admin_password(rig.environment_id, rig.record.id).value(), kPassword);

  // Started with its configuration: access control, the key file and the set's name.
  ASSERT_EQ(rig.call("start_mongodb_service").json["success"], true);
  EXPECT_EQ(status_of(rig), "running");
  auto member = as_admin(rig, "27019", "print(JSON.stringify({set: rs.status().set, primary: db.hello().isWritablePrimary}));");
  ASSERT_TRUE(member.success()) << member.failure_text();
  EXPECT_EQ(parse_mongosh_json(member).value(), (Json{{"primary", true}, {"set", "rs0"}}));
  EXPECT_EQ(rig.call("stop_mongodb_service").json["success"], true);
  EXPECT_EQ(status_of(rig), "stopped");
}

TEST(MongodbInit, BusyPortsAreNeverUsedAndAFailedAdministratorStepLeavesOnlyTheRecordFile) {
  if (!test::inside_sandbox()) return;
  test::RecordRig rig;
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  const fs::path f = rig.data_folder();
  auto only_the_record_file_left = [&] {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(f)) {
      // The record's lifecycle lock stays with the record.
      if (entry.path().filename() != "server.lock") left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"service.json"});
    EXPECT_EQ(rig.call("check_mongodb_initialized").json["data"]["initialized"], false);
    EXPECT_FALSE(read_mongodb_admin_password(rig.environment_id, rig.record.id).value().has_value());
  };

  // The server refuses the user (SASLprep prohibits a line break in a password): the
  // shell tool's failure is the step's, and the folder is cleared again.
  auto refused = rig.initialize("line\nbreak");
  EXPECT_EQ(refused.json["success"], false);
  EXPECT_NE(refused.json["message"].get<std::string>().find(
                "创建管理员用户失败: 创建管理员用户失败: stdout=, stderr=MongoServerError: Error preparing password"),
            std::string::npos)
      << refused.text;
  EXPECT_EQ(refused.text.find("line"), std::string::npos) << refused.text;
  only_the_record_file_left();
  rig.take_steps();

  // The administrator step listens on a private unix socket only: a server of someone
  // else's on 27018 is neither used nor in the way.
  {
    test::PlainListener someone_else(27018);
    ASSERT_TRUE(someone_else.listening());
    auto reply = rig.initialize(kPassword);
    EXPECT_EQ(reply.json["success"], true) << reply.text;
    EXPECT_EQ(someone_else.connections(), 0u);
    rig.take_steps();
  }

  // The replica-set step on a busy record port fails alone; the record is usable.
  test::PlainListener on_record_port(27019);
  ASSERT_TRUE(on_record_port.listening());
  auto reply = rig.initialize(kPassword, {{"enableReplicaSet", true}, {"port", "27019"}, {"reset", true}});
  ASSERT_EQ(reply.json["success"], true) << reply.text;
  EXPECT_EQ(reply.json["data"]["replicaSetInitialized"], false);
  EXPECT_EQ(rig.take_steps().at(13),
            (std::pair<std::string, std::string>{
                "mongodb_init_replica_set",
                "MongoDB: 副本集初始化失败: 启动 MongoDB 失败: 端口 27019 已被占用，没有在其他程序的服务上执行任何操作. 服务可正常使用"}));
  EXPECT_EQ(on_record_port.connections(), 0u);
  EXPECT_NE(test::read_file(f / "mongod.conf").find("replSetName: rs0"), std::string::npos);
}

// Refusals that start no server, so they run anywhere: each leaves the folder as it was.
TEST(MongodbInit, RefusalsLeaveTheFolderAsItWas) {
  test::RecordRig rig;
  const fs::path f = rig.data_folder();
  struct Case {
    const char* name;
    Json extra;
    const char* reply;
    test::Steps steps;
  };
  const Case cases[] = {
      {"leftovers without reset", Json::object(),
       R"({"success":false,"message":"MongoDB 数据目录中已有其他文件，如需重新初始化请使用重置功能","data":null})",
       steps({{"mongodb_check_installation", "检查安装状态..."},
              {"mongodb_check_installation", "已安装"},
              {"mongodb_check_existing", "检查初始化状态..."},
              {"mongodb_check_existing", "数据目录中已有其他文件"}})},
      {"port out of range", {{"port", "70000"}, {"reset", true}},
       R"({"success":false,"message":"初始化 MongoDB 失败: 端口无效: \"70000\"","data":null})",
       steps({{"mongodb_check_installation", "检查安装状态..."}, {"mongodb_check_installation", "已安装"}})},
      {"bind address with shell text", {{"bindIp", "127.0.0.1;touch x"}, {"reset", true}},
       R"({"success":false,"message":"初始化 MongoDB 失败: 绑定地址无效: \"127.0.0.1;touch x\"","data":null})",
       steps({{"mongodb_check_installation", "检查安装状态..."}, {"mongodb_check_installation", "已安装"}})},
  };
  test::write_file(f / "data" / "precious", "kept");
  for (const auto& c : cases) {
    auto reply = rig.initialize("pw", c.extra);
    EXPECT_EQ(reply.text, c.reply) << c.name;
    auto seen = rig.take_steps();
    EXPECT_EQ(seen, c.steps) << c.name;
    EXPECT_EQ(test::read_file(f / "data" / "precious"), "kept") << c.name;
    EXPECT_FALSE(fs::exists(f / "mongod.conf")) << c.name;
  }

  // A port sent as a number is refused before the service runs.
  EXPECT_TRUE(rig.call("initialize_mongodb", {{"adminUsername", "a"}, {"adminPassword", "b"}, {"port", 27017}}).rejected);

  // A version that is not installed: two events, and no folder is made.
  rig.record.version = "7.0.15";
  auto reply = rig.initialize("pw");
  EXPECT_EQ(reply.text, R"({"success":false,"message":"MongoDB 7.0.15 未安装，请先下载并安装","data":null})");
  EXPECT_EQ(rig.take_steps(), steps({{"mongodb_check_installation", "检查安装状态..."},
                                     {"mongodb_check_installation", "未安装"}}));
  EXPECT_FALSE(fs::exists(rig.data_folder()));
}

// What the servers cannot use of their paths, refused before the first step that makes
// anything: a line break in the record's folder, a temporary folder too long for the
// administrator step's socket.
TEST(MongodbInit, PathsTheServersCannotUseAreRefusedBeforeAnythingIsMade) {
  test::TempDir odd;
  const fs::path envs = odd.path() / "line\nbreak" / "envs";
  const fs::path long_tmp = odd.path() / std::string(100, 't');
  fs::create_directories(long_tmp);
  struct Case {
    const char* name;
    fs::path envs;
    std::optional<fs::path> tmpdir;
    const char* words;
  };
  const Case cases[] = {
      {"a line break in the record's folder", envs, std::nullopt, "其中有控制字符 0x0A (换行)"},
      {"a temporary folder too long for a socket", {}, long_tmp, "超过 Unix 套接字路径的上限 107 字节；请换用更短的路径"},
  };
  for (const auto& c : cases) {
    test::RecordRig rig("8.2.1", c.envs);
    std::optional<test::ScopedEnv> tmpdir;
    if (c.tmpdir) tmpdir.emplace("TMPDIR", c.tmpdir->string());
    auto reply = rig.initialize("pw");
    EXPECT_EQ(reply.json["success"], false) << c.name;
    EXPECT_NE(reply.json["message"].get<std::string>().find(c.words), std::string::npos) << c.name << ": " << reply.text;
    EXPECT_EQ(rig.take_steps(), steps({{"mongodb_check_installation", "检查安装状态..."},
                                       {"mongodb_check_installation", "已安装"}}))
        << c.name;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(rig.data_folder())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"service.json"}) << c.name;
    if (c.tmpdir) {
      EXPECT_TRUE(fs::is_empty(*c.tmpdir)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quoma
