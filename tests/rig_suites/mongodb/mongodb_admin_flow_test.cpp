// Databases, collections and users of a running record through the window commands, with
// the real mongosh of each release and the stand-in server (access control on), in the
// sandbox. Names and passwords hold quotes, a backslash, a blank, a line break and
// letters outside ASCII; a second mongosh session sees every change; no password shows
// in a process's command line, a log record, a reply or mongosh's own logs.
#include <map>

#include <gtest/gtest.h>

#include "manager/services/mongodb/mongosh.hpp"
#include "record_rig.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

const std::string kAdminPassword = "adm'n \"pw\" \\ 管理";
const std::string kUser = "u'1 \"q\" \\ 名\nx";
const std::string kUserPassword = "p'w \"q\" \\ 秘 z";
const std::string kDatabase = "it's_数据";

// The runs the rig's mongod and mongosh record as they start (tests/rig/exec_log.sh), in a
// folder of the test's own: each run's program name and its arguments, NUL-separated.
class ExecLog {
 public:
  ExecLog() : env_("QUOMA_RIG_EXEC_LOG", folder_.path().string()) {}
  std::vector<std::pair<std::string, std::string>> runs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().extension() == ".tcp") continue;
      const std::string name = entry.path().filename().string();
      out.emplace_back(name.substr(0, name.find('.')), test::read_file(entry.path()));
    }
    return out;
  }

 private:
  test::TempDir folder_;
  test::ScopedEnv env_;
};

// A second session: its own mongosh process, logged in as `user`.
Json second_session(const test::RecordRig& rig, const std::string& user, const std::string& password,
                    const std::string& expression) {
  MongoshRun run;
  run.args = {"--host", "127.0.0.1", "--port", "27017", "--quiet"};
  run.script = "db.getSiblingDB('admin').auth(" + js_string_literal(user) + ", " + js_string_literal(password) +
               ");\nprint(JSON.stringify(" + expression + "));\n";
  run.secrets = {password};
  auto out = run_mongosh(rig.mongosh(), run);
  EXPECT_TRUE(out && out->success()) << (out ? out->failure_text() : out.error().full());
  if (!out || !out->success()) return nullptr;
  auto doc = parse_mongosh_json(*out);
  return doc ? *doc : Json(nullptr);
}

Json user_roles(const test::RecordRig& rig, const std::string& user) {
  return second_session(rig, "admin", kAdminPassword,
                        "db.getSiblingDB('admin').getUser(" + js_string_literal(user) + ").roles");
}

class MongodbAdminFlow : public ::testing::TestWithParam<std::string> {};

TEST_P(MongodbAdminFlow, DatabasesCollectionsAndUsersWithHostileNames) {
  if (!test::inside_sandbox()) return;
  ExecLog exec_log;
  test::RecordRig rig(GetParam());
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  std::string replies;
  auto call = [&](const std::string& command, const Json& extra = Json::object()) {
    auto reply = rig.call(command, extra);
    replies += reply.text + "\n";
    return reply;
  };
  ASSERT_EQ(rig.initialize(kAdminPassword).json["success"], true);
  ASSERT_EQ(call("start_mongodb_service").json["success"], true);

  // Databases and collections.
  auto listed = call("list_mongodb_databases");
  ASSERT_EQ(listed.json["success"], true) << listed.text;
  for (const auto& entry : listed.json["data"]["databases"]) EXPECT_GT(entry["sizeOnDisk"].get<std::int64_t>(), 0);
  EXPECT_EQ(call("create_mongodb_database", {{"databaseName", kDatabase}}).text,
            R"({"success":true,"message":"数据库 'it's_数据' 创建成功","data":{"database":"it's_数据"}})");
  auto refused = call("create_mongodb_database", {{"databaseName", "bad\"name"}});
  EXPECT_EQ(refused.json["message"].get<std::string>().rfind("创建数据库失败: 创建数据库失败: ", 0), 0u) << refused.text;
  EXPECT_EQ(call("list_mongodb_collections", {{"databaseName", kDatabase}}).text,
            R"({"success":true,"message":"获取数据库 'it's_数据' 的集合列表成功","data":{"collections":["_init"]}})");
  std::vector<std::string> names;
  listed = call("list_mongodb_databases");
  for (const auto& entry : listed.json["data"]["databases"]) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"admin", "config", kDatabase, "local"}));

  // A user: created with two grants, seen by a second session, logged in as itself.
  const Json grants = {{"username", kUser}, {"password", kUserPassword}, {"databases", {kDatabase, "admin"}},
                       {"roles", {"readWrite", "read"}}};
  auto created = call("create_mongodb_user", grants);
  ASSERT_EQ(created.json["success"], true) << created.text;
  EXPECT_EQ(created.json["message"], "用户 " + kUser + " 创建成功");
  EXPECT_EQ(created.json["data"], OrderedJson::parse(Json{{"databases", {kDatabase, "admin"}},
                                                          {"roles", {"readWrite", "read"}},
                                                          {"username", kUser}}
                                                         .dump()));
  EXPECT_EQ(user_roles(rig, kUser), (Json{{{"role", "readWrite"}, {"db", kDatabase}}, {{"role", "read"}, {"db", "admin"}}}));
  EXPECT_EQ(second_session(rig, kUser, kUserPassword, "db.getSiblingDB('admin').runCommand({ connectionStatus: 1 }).ok"), 1);
  auto users = call("list_mongodb_users");
  EXPECT_EQ(users.json["message"], "获取用户列表成功，共 2 个用户");
  std::set<std::string> user_names;
  for (const auto& user : users.json["data"]["users"]) user_names.insert(user["user"]);
  EXPECT_EQ(user_names, (std::set<std::string>{"admin", kUser}));

  // Its grants replaced by one.
  auto updated = call("update_mongodb_user_roles", {{"username", kUser}, {"databases", {kDatabase}}, {"roles", {"read"}}});
  EXPECT_EQ(updated.json["message"], "用户 " + kUser + " 权限更新成功");
  EXPECT_EQ(user_roles(rig, kUser), (Json{{{"role", "read"}, {"db", kDatabase}}}));

  // The server refuses a password SASLprep prohibits; the administrator is never deleted.
  auto prohibited = call("create_mongodb_user", {{"username", "v"}, {"password", "line\nbreak"},
                                                 {"databases", Json::array()}, {"roles", Json::array()}});
  EXPECT_EQ(prohibited.json["success"], false);
  EXPECT_NE(prohibited.json["message"].get<std::string>().find("创建用户失败: 创建用户失败: MongoServerError"), std::string::npos)
      << prohibited.text;
  EXPECT_EQ(call("delete_mongodb_user", {{"username", "admin"}}).text,
            R"({"success":false,"message":"删除用户失败: 不能删除管理员用户","data":null})");
  auto deleted = call("delete_mongodb_user", {{"username", kUser}});
  EXPECT_EQ(deleted.json["message"], "用户 " + kUser + " 删除成功");
  EXPECT_EQ(second_session(rig, "admin", kAdminPassword, "db.getSiblingDB('admin').getUsers().users.map(u => u.user)"),
            Json::array({"admin"}));
  EXPECT_EQ(call("stop_mongodb_service").json["success"], true);

  std::map<std::string, int> programs;
  for (const auto& [program, argv] : exec_log.runs()) {
    ++programs[program];
    for (const std::string& secret : {kAdminPassword, kUserPassword, std::string("line\nbreak")})
      EXPECT_EQ(argv.find(secret), std::string::npos) << program << " was given a secret on its command line";
  }
  EXPECT_GT(programs["mongod"], 0);
  EXPECT_GT(programs["mongosh"], 0);
  std::string mongosh_logs;
  for (const auto& entry : fs::recursive_directory_iterator(rig.home() / ".mongodb"))
    if (entry.is_regular_file()) mongosh_logs += test::read_file(entry.path());
  for (const std::string& secret : {kAdminPassword, kUserPassword, std::string("line\nbreak")}) {
    EXPECT_EQ(rig.logs.text().find(secret), std::string::npos);
    EXPECT_EQ(replies.find(secret), std::string::npos);
    EXPECT_EQ(replies.find(Json(secret).dump()), std::string::npos);
    EXPECT_EQ(mongosh_logs.find(secret), std::string::npos);
  }
}

// Each server version with its shell tool: 2.5.8 for 8.2.1, 1.10.6 for 6.0.14.
INSTANTIATE_TEST_SUITE_P(BothShellReleases, MongodbAdminFlow, ::testing::Values("8.2.1", "6.0.14"),
                         [](const auto& info) { return "mongodb_" + std::to_string(info.index); });

}  // namespace
}  // namespace quoma
