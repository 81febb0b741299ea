// MySQL and MariaDB settings and run-control answers that need no server: metadata
// stored through a real service-data manager, settings waiting for the first
// initialisation or written to an initialised folder's my.cnf, the data folder that stays,
// failed saves, rejected ports, and the record's folder checked before anything runs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manager/env_serv_data_manager.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/my_cnf_options.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"
#include "support/stored_records.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::call_command;

// Builds a record as the page would send it. With null metadata the key is left out altogether,
// which is how a record without any settings looks.
Json service_data(const std::string& type, const std::string& version, Json metadata = nullptr) {
  Json r = {{"id", "s1"}, {"name", type}, {"type", type}, {"version", version},
            {"status", "active"}, {"createdAt", "t"}, {"updatedAt", "t"}};
  if (!metadata.is_null()) r["metadata"] = std::move(metadata);
  return r;
}

// Runs the commands against a real manager whose folders all lie under a temporary root. The
// members depend on their order: root must exist before home and the manager's folders are derived
// from it.
class MysqlSettings : public ::testing::Test {
 protected:
  test::TempDir root;
  // HOME points into the temporary root, so the rule about the user's home folder can be tested
  // without touching the real one.
  test::ScopedEnv home{"HOME", (root / "home").string()};
  // Copied while the fixture is built, before SetUp replaces the hooks, so TearDown can put the
  // original ones back.
  ServiceNeighbours saved = service_neighbours();
  std::shared_ptr<EnvServDataManager> manager;

  void SetUp() override {
    manager = std::make_shared<EnvServDataManager>(
        fixed_manager_hooks({root / "envs", root / "services"}, ShellManager::Handle{}));
    // A reference to the shared hooks, not a copy. The lambdas below capture this, so they must
    // not outlive the fixture.
    auto& hooks = service_neighbours();
    hooks.services_folder = [this]() -> Result<fs::path> { return root / "services"; };
    hooks.envs_folder = [this]() -> Result<fs::path> { return root / "envs"; };
    hooks.set_metadata = [this](const std::string& env, const ServiceData& record, const std::string& key,
                                const Json& value) -> Status {
      // The record arrives const, so the manager is given a copy to work on and the caller's
      // record stays as it was.
      ServiceData copy = record;
      auto saved = manager->set_metadata(env, copy, key, value);
      // A save can fail in two ways: the call returns an error, or it returns an answer whose
      // success is false. Both become an Error here, so a setter sees one kind of failure.
      if (!saved) return std::move(saved).error();
      if (!saved->success) return Error(saved->message);
      return {};
    };
  }
  void TearDown() override { service_neighbours() = saved; }
  // Reads service.json straight from the disk, so the checks do not depend on the commands under
  // test.
  Json stored(const std::string& env, const std::string& type, const std::string& version) {
    return Json::parse(test::read_file(root / "envs" / env / type / version / "service.json"));
  }
  // Fills in environment "e1" and the record, overwriting those keys if they are in more. Tests
  // that need another environment use call_command directly.
  test::CallResult call(const std::string& command, const Json& record, Json more = Json::object()) {
    more["environmentId"] = "e1";
    more["serviceData"] = record;
    return call_command(command, more);
  }
};

// The record starts with MYSQL_DATA set to "/keep", for the MariaDB row too, so a setter that
// replaced the whole metadata instead of its one key would be caught. The values also cover an
// empty data path and a log path with spaces, both stored as given.
TEST_F(MysqlSettings, EachSetterStoresItsKeyOfItsEngine) {
  struct Case {
    const char* command;
    const char* type;
    const char* argument;
    Json value;
    const char* key;
    const char* message;
  };
  for (const auto& c : {
           Case{"set_mysql_port", "mysql", "port", 3307, "MYSQL_PORT", "设置端口成功"},
           Case{"set_mysql_data_path", "mysql", "dataPath", "", "MYSQL_DATA", "设置数据目录成功"},
           Case{"set_mariadb_log_path", "mariadb", "logPath", "/l o g", "MARIADB_LOG", "设置日志目录成功"},
       }) {
    Json record = service_data(c.type, "v1", Json{{"MYSQL_DATA", "/keep"}});
    test::store_record(root / "envs", "e1", record);
    auto r = call_command(c.command, {{"environmentId", "e1"}, {"serviceData", record}, {c.argument, c.value}});
    EXPECT_EQ(r.text, std::string(R"({"success":true,"message":")") + c.message + R"(","data":null})");
    Json file = stored("e1", c.type, "v1");
    EXPECT_EQ(file["metadata"][c.key], c.value) << c.command;
    // Only the row that sets MYSQL_DATA itself may change it, here to the empty string. For the
    // port and log rows it must still be "/keep".
    EXPECT_EQ(file["metadata"]["MYSQL_DATA"], c.key == std::string("MYSQL_DATA") ? c.value : Json("/keep"));
    // The stored record is answered, not the caller's unchanged copy, with what the server
    // will use beside it.
    auto config = call_command(std::string("get_") + c.type + "_config", {{"environmentId", "e1"}, {"serviceData", record}});
    EXPECT_EQ(config.json["data"][c.key], c.value) << config.text;
    EXPECT_EQ(config.json["data"]["configPath"], (root / "envs" / "e1" / c.type / "v1" / "my.cnf").string());
  }
  // With no environment chosen, reading the settings is a success with null data, whereas the
  // setters answer such a call with a failure.
  EXPECT_EQ(call_command("get_mysql_config", {{"environmentId", ""}, {"serviceData", service_data("mysql", "v1")}}).text,
            R"({"success":true,"message":"获取配置成功","data":null})");
}

// Follows one record from its first settings to a row of refusals. As long as my.cnf does not
// exist, the values live only in the stored metadata.
TEST_F(MysqlSettings, BeforeTheFirstInitialisationTheSettingsWaitForIt) {
  const fs::path folder = root / "envs" / "e1" / "mariadb" / "10.11.6";
  const fs::path chosen = root / "chosen data";
  const Json record = service_data("mariadb", "10.11.6");
  test::store_record(root / "envs", "e1", record);
  EXPECT_EQ(call("set_mariadb_data_path", record, {{"dataPath", chosen.string()}}).json["message"], "设置数据目录成功");
  // Sends the record as just stored, the way a page would after reloading it, so each call carries
  // the settings made before it.
  EXPECT_EQ(call("set_mariadb_log_path", stored("e1", "mariadb", "10.11.6"), {{"logPath", (root / "logs").string()}}).json["success"], true);
  EXPECT_EQ(call("set_mariadb_port", stored("e1", "mariadb", "10.11.6"), {{"port", 3317}}).text,
            R"({"success":true,"message":"设置端口成功","data":null})");
  // What the initialisation will use, from the record's settings; nothing made yet.
  auto config = call("get_mariadb_config", stored("e1", "mariadb", "10.11.6"));
  // Each setting appears twice: under its metadata key and under the name of what the server will
  // use, so {0} fills both MARIADB_DATA and dataPath. bindIp was never set and shows its default.
  // Json(...).dump() quotes and escapes the paths, and the doubled braces are fmt's way to write
  // one.
  EXPECT_EQ(config.json["data"], OrderedJson::parse(fmt::format(
                                     R"({{"MARIADB_DATA":{0},"MARIADB_LOG":{1},"MARIADB_PORT":3317,"bindIp":"127.0.0.1",)"
                                     R"("configPath":{2},"dataPath":{0},"logPath":{1},"port":3317}})",
                                     Json(chosen.string()).dump(), Json((root / "logs").string()).dump(),
                                     Json((folder / "my.cnf").string()).dump())))
      << config.text;
  // Choosing a data folder must not create it; that is left to the initialisation.
  EXPECT_FALSE(fs::exists(folder / "my.cnf"));
  EXPECT_FALSE(fs::exists(chosen));

  // Folders an initialisation must not fill, or that my.cnf cannot name: refused, nothing stored.
  fs::create_directories(root / "full");
  // One file is enough to make the folder count as not empty.
  test::write_file(root / "full" / "ibdata1", "x");
  test::write_file(root / "a file", "x");
  fs::create_directories(root / "home");
  struct Case {
    std::string path;
    const char* reason;
  };
  // envs/e1 is refused because the record's own folder, envs/e1/mariadb/10.11.6, lies inside it.
  // The home folder is given with a trailing slash, which must not hide that it is the home
  // folder. A line break would end the line in my.cnf and start another option.
  for (const auto& c : {Case{"relative/data", "数据目录必须是绝对路径"}, Case{(root / "full").string(), "数据目录不为空"},
                        Case{(root / "a file").string(), "数据目录不是文件夹"},
                        Case{(root / "envs" / "e1").string(), "它包含服务的记录目录或用户主目录"},
                        Case{root.path().string() + "/home/", "它包含服务的记录目录或用户主目录"},
                        Case{"/new\nline", "路径不能包含换行"}}) {
    const std::string& path = c.path;
    auto r = call("set_mariadb_data_path", record, {{"dataPath", path}});
    EXPECT_EQ(r.json["success"], false) << path;
    EXPECT_EQ(r.json["message"].get<std::string>().rfind("设置数据目录失败: ", 0), 0u) << r.text;
    // The reason is searched for anywhere in the reply, as the message may name the path before
    // it.
    EXPECT_NE(r.text.find(c.reason), std::string::npos) << r.text;
  }
  // After all the refusals the stored value is still the folder chosen at the start.
  EXPECT_EQ(stored("e1", "mariadb", "10.11.6")["metadata"]["MARIADB_DATA"], chosen.string());
  // A log folder must be a folder, and one of the user's files is not filled with logs.
  for (const auto& c : {Case{"logs", "日志目录必须是绝对路径: \"logs\""},
                        Case{(root / "a file").string(), "日志目录不是文件夹"},
                        Case{(root / "full").string(), "日志目录不为空"},
                        Case{(root / "envs").string(), "日志目录不能是"}}) {
    auto r = call("set_mariadb_log_path", record, {{"logPath", c.path}});
    EXPECT_EQ(r.json["success"], false) << c.path;
    // Stricter than the data folder check: here the reason must follow directly after the prefix.
    EXPECT_EQ(r.json["message"].get<std::string>().rfind(std::string("设置日志目录失败: ") + c.reason, 0), 0u) << r.text;
  }
  EXPECT_EQ(stored("e1", "mariadb", "10.11.6")["metadata"]["MARIADB_LOG"], (root / "logs").string());
}

TEST_F(MysqlSettings, OnceInitialisedThePortAndLogsGoToMyCnfAndTheDataFolderStays) {
  // An initialised folder whose data lies elsewhere, with a line of the user's own.
  const fs::path folder = root / "envs" / "e1" / "mysql" / "8.0.35";
  const fs::path config = folder / "my.cnf";
  const fs::path data = root / "db";
  fs::create_directories(data);
  fs::create_directories(folder);
  // No server is run. Writing my.cnf with a data folder in it is enough for the folder to count as
  // initialised, as the check below confirms.
  ASSERT_TRUE(create_default_config(mysql_engine(), config, {data, folder / "logs", folder / "tmp"}, "3306", "127.0.0.1").ok());
  // A second [mysqld] group is legal in an option file, and later edits must leave it alone.
  test::write_file(config, test::read_file(config) + "\n[mysqld]\nmax_allowed_packet = 64M\n");
  const Json record = service_data("mysql", "8.0.35");
  test::store_record(root / "envs", "e1", record);
  EXPECT_EQ(call("check_mysql_initialized", record).json["data"]["initialized"], true);
  const auto server_options_of = [](const std::string& text) { return read_server_options(text, mysql_engine().server_groups); };
  // Reads my.cnf again on every call, so each check sees the file as the last command left it.
  const auto server = [&] { return server_options_of(test::read_file(config)); };

  EXPECT_EQ(call("set_mysql_port", record, {{"port", 3317}}).text, R"({"success":true,"message":"设置端口成功","data":null})");
  EXPECT_EQ(server().port, "3317");
  // The client group has to follow the server, or clients reading this file would still try port
  // 3306.
  EXPECT_NE(test::read_file(config).find("[client]\nport = 3317\n"), std::string::npos);
  EXPECT_NE(test::read_file(config).find("max_allowed_packet = 64M"), std::string::npos);
  EXPECT_EQ(stored("e1", "mysql", "8.0.35")["metadata"]["MYSQL_PORT"], 3317);

  // Another data folder is refused and changes nothing; the same one, written otherwise, is stored.
  const std::string cnf_before = test::read_file(config);
  // Both files are kept as text, so the comparison after the refusals catches any change, not only
  // one to the data folder.
  const std::string record_before = test::read_file(folder / "service.json");
  // One folder is the usual place inside the record's folder, the other does not exist yet.
  // Neither is accepted, because the data already lies in root/db and a new path would not move
  // it.
  for (const fs::path& other : {folder / "data", root / "new"}) {
    auto r = call("set_mysql_data_path", record, {{"dataPath", other.string()}});
    EXPECT_EQ(r.json["success"], false);
    EXPECT_NE(r.json["message"].get<std::string>().find("MySQL 的数据目录已初始化于 \"" + data.string() + "\"，不能改为"),
              std::string::npos)
        << r.text;
  }
  EXPECT_EQ(test::read_file(config), cnf_before);
  EXPECT_EQ(test::read_file(folder / "service.json"), record_before);
  EXPECT_FALSE(fs::exists(root / "new"));
  // "/./" at the end still leads to the same folder, so this is no move. The text is stored as
  // written, which the read further down shows.
  EXPECT_EQ(call("set_mysql_data_path", record, {{"dataPath", data.string() + "/./"}}).json["success"], true);

  // The log folder moves all three logs, made when missing.
  EXPECT_EQ(call("set_mysql_log_path", record, {{"logPath", (root / "new logs").string()}}).json["message"], "设置日志目录成功");
  EXPECT_TRUE(fs::is_directory(root / "new logs"));
  // The folder alone is chosen by the user; the three file names inside it are fixed.
  EXPECT_EQ(server().log_error, (root / "new logs" / "error.log").string());
  EXPECT_EQ(server().general_log_file, (root / "new logs" / "mysql.log").string());
  EXPECT_EQ(server().slow_query_log_file, (root / "new logs" / "slow-query.log").string());

  // The read shows my.cnf and the stored record, not the caller's metadata.
  auto shown = call("get_mysql_config", service_data("mysql", "8.0.35", Json{{"MYSQL_PORT", 1}, {"MYSQL_DATA", "/x"}}));
  // The caller sent port 1 and data folder "/x"; neither may show up in the answer.
  EXPECT_EQ(shown.json["data"]["port"], 3317);
  EXPECT_EQ(shown.json["data"]["dataPath"], data.string());
  EXPECT_EQ(shown.json["data"]["logPath"], (root / "new logs").string());
  // The metadata key keeps the user's spelling with "/./", while dataPath above is the plain path
  // from my.cnf.
  EXPECT_EQ(shown.json["data"]["MYSQL_DATA"], data.string() + "/./");

  // A save that fails puts my.cnf back.
  const std::string cnf_now = test::read_file(config);
  // The setter writes my.cnf before it saves the record. When the save fails, the port in the file
  // would no longer match the record unless the old text is put back.
  service_neighbours().set_metadata = [](const std::string&, const ServiceData&, const std::string&, const Json&) -> Status {
    return Error("磁盘已满");
  };
  EXPECT_EQ(call("set_mysql_port", record, {{"port", 3320}}).text, R"({"success":false,"message":"设置端口失败: 磁盘已满","data":null})");
  EXPECT_EQ(test::read_file(config), cnf_now);
  // One whose revert fails says my.cnf keeps the change, naming it.
  service_neighbours().set_metadata = [&](const std::string&, const ServiceData&, const std::string&, const Json&) -> Status {
    // Runs between the write and the revert. The changed file is moved aside for the check at the
    // end, and a folder that is not empty takes its place, so the old text cannot be written back
    // to that path.
    fs::rename(config, folder / "my.cnf.changed");
    fs::create_directories(config / "in the way");
    return Error("磁盘已满");
  };
  auto failed = call("set_mysql_port", record, {{"port", 3321}});
  EXPECT_EQ(failed.json["success"], false);
  // The message must carry both failures: why the save failed, and that the named file still holds
  // the new setting.
  EXPECT_EQ(failed.json["message"].get<std::string>().rfind(
                "设置端口失败: 磁盘已满；恢复配置文件 \"" + config.string() + "\" 失败，其中仍是新的设置: ", 0),
            0u)
      << failed.text;
  // The file moved aside holds 3321, which proves that my.cnf was written before the save was
  // tried.
  EXPECT_EQ(server_options_of(test::read_file(folder / "my.cnf.changed")).port, "3321");
}

TEST_F(MysqlSettings, FailedOrRefusedSavesAreFailures) {
  // A file where the record's folder belongs: the save fails.
  fs::create_directories(root / "envs" / "e1");
  // The record belongs in envs/e1/mysql/v1, and no folder can be made below a plain file.
  test::write_file(root / "envs" / "e1" / "mysql", "not a folder");
  auto r = call_command("set_mysql_port", {{"environmentId", "e1"}, {"serviceData", service_data("mysql", "v1")}, {"port", 1}});
  EXPECT_EQ(r.json["success"], false);
  EXPECT_EQ(r.json["message"].get<std::string>().rfind("设置端口失败: ", 0), 0u) << r.text;
  auto empty = call_command("set_mysql_data_path",
                            {{"environmentId", ""}, {"serviceData", service_data("mysql", "v1")}, {"dataPath", "/d"}});
  EXPECT_EQ(empty.text, R"({"success":false,"message":"设置数据目录失败: 当前未选择环境，无法设置 metadata","data":null})");
  // An empty environment name must not drop out of the path, which would put the record in
  // envs/mysql.
  EXPECT_FALSE(fs::exists(root / "envs" / "mysql"));
  // A string, a number above 65535, a negative one and a fraction. These calls are rejected
  // outright instead of being answered with success false, and nothing is made for e2.
  for (const Json& port : {Json("3307"), Json(70000), Json(-1), Json(3307.5)}) {
    auto rejected = call_command("set_mariadb_port", {{"environmentId", "e2"}, {"serviceData", service_data("mariadb", "v1")}, {"port", port}});
    EXPECT_TRUE(rejected.rejected) << port;
  }
  EXPECT_FALSE(fs::exists(root / "envs" / "e2"));
}

// A save of the whole record meets the setters' rules for the values it changes.
TEST_F(MysqlSettings, ASaveMeetsTheSettersRules) {
  call_command("get_mariadb_versions");  // the command families (and their checks) are installed
  // Stored without metadata, so the first row below also covers a record that has none yet.
  const Json record = service_data("mariadb", "10.11.6");
  test::store_record(root / "envs", "e1", record);
  fs::create_directories(root / "full");
  test::write_file(root / "full" / "mine", "x");
  test::write_file(root / "a file", "x");
  struct Case {
    const char* key;
    Json value;
    const char* refusal;  // start of the message; nullptr: saved
  };
  // The rows run in order on one stored record, so an accepted value stays for the rows after it:
  // once "3308" is saved, the refused ports must leave it in place. A save accepts the port as a
  // string, which set_mariadb_port rejects. The password with a null character is built with its
  // length, 3, since a plain C string would end after "p".
  const Case cases[] = {
      {"MARIADB_PORT", 3307, nullptr},
      {"MARIADB_PORT", "3308", nullptr},
      {"MARIADB_PORT", 0, "端口无效"},
      {"MARIADB_PORT", 70000, "端口无效"},
      {"MARIADB_PORT", -1, "端口无效"},
      {"MARIADB_PORT", 3307.5, "端口无效"},
      {"MARIADB_PORT", "x", "端口无效"},
      {"MARIADB_DATA", (root / "full").string(), "数据目录不为空"},
      {"MARIADB_DATA", (root / "new data").string(), nullptr},
      {"MARIADB_LOG", (root / "a file").string(), "日志目录不是文件夹"},
      {"MARIADB_LOG", (root / "full").string(), "日志目录不为空"},
      {"MARIADB_LOG", "logs", "日志目录必须是绝对路径"},
      {"MARIADB_LOG", (root / "new logs").string(), nullptr},
      // One the client's option file cannot hold, refused before the keychain is reached.
      {"MARIADB_ROOT_PASSWORD", std::string(5000, 'B'), "root 密码过长: mysql 客户端的选项文件一行最多 4094 字节"},
      {"MARIADB_ROOT_PASSWORD", std::string("p\0q", 3), "root 密码不能包含空字符"},
  };
  for (const auto& c : cases) {
    // Starts from the file on disk, not from the first record, so a row changes exactly one value
    // against what is stored. The type_identity argument only tells page_read which type to build.
    ServiceData changed = *page_read(Json::parse(test::read_file(root / "envs/e1/mariadb/10.11.6/service.json")),
                                     std::type_identity<ServiceData>{});
    if (!changed.metadata) changed.metadata = Json::object();
    (*changed.metadata)[c.key] = c.value;
    const std::string before = test::read_file(root / "envs/e1/mariadb/10.11.6/service.json");
    auto saved = manager->save_service_data("e1", changed);
    // A refusal is not an error of the call: the result is ok and its success is false. Only a
    // save that could not be carried out at all would stop the test here.
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(saved->success, c.refusal == nullptr) << c.key << " " << c.value.dump() << ": " << saved->message;
    if (c.refusal) {
      EXPECT_EQ(saved->message.rfind(c.refusal, 0), 0u) << saved->message;
      // A refused save must leave the file unchanged to the last character, not just keep the old
      // value of this key.
      EXPECT_EQ(test::read_file(root / "envs/e1/mariadb/10.11.6/service.json"), before);
    }
  }
}

// The same record is used first while it is not stored and later once it is, so the order of the
// blocks matters: the checks that nothing was made hold only before store_record.
TEST_F(MysqlSettings, RunControlChecksTheRecordBeforeAnythingRuns) {
  const Json record = service_data("mariadb", "10.11.6");
  // No server is installed under the temporary services folder, so the start ends at the missing
  // program.
  EXPECT_EQ(call_command("start_mariadb_service", {{"environmentId", "e1"}, {"serviceData", record}}).text,
            R"({"success":false,"message":"mysqld 可执行文件不存在","data":null})");
  EXPECT_FALSE(fs::exists(root / "envs" / "e1"));
  // Not stored (deleted, or its environment deleted): no status, stop or setting, nothing made.
  for (const char* command : {"get_mariadb_service_status", "stop_mariadb_service", "set_mariadb_port"}) {
    Json args = {{"environmentId", "e1"}, {"serviceData", record}};
    // Only the setter needs a port. It gets a valid one, so the failure can only come from the
    // missing environment. The std::string makes this compare the text and not two pointers.
    if (command == std::string("set_mariadb_port")) args["port"] = 3307;
    auto r = call_command(command, args);
    EXPECT_EQ(r.json["success"], false) << command;
    EXPECT_NE(r.json["message"].get<std::string>().find("环境不存在: e1"), std::string::npos) << r.text;
  }
  EXPECT_FALSE(fs::exists(root / "envs" / "e1"));
  // Another engine's (or type's) record is refused before anything reads it.
  for (const char* type : {"mysql", "nginx"}) {
    auto r = call_command("set_mariadb_log_path",
                          {{"environmentId", "e1"}, {"serviceData", service_data(type, "10.11.6")}, {"logPath", "/l"}});
    // Environment e1 still does not exist at this point, yet the message is about the type, so the
    // type is checked first.
    EXPECT_EQ(r.json["message"], fmt::format("设置日志目录失败: 服务类型不符: 该操作只适用于 MariaDB，收到的服务数据是 {}", type));
  }
  test::store_record(root / "envs", "e1", record);
  test::store_record(root / "envs", "e1", service_data("mysql", "8.0.35"));
  // Now that the record is stored, a server that was never started is a normal answer, "stopped",
  // and not a failure.
  EXPECT_EQ(call_command("get_mariadb_service_status", {{"environmentId", "e1"}, {"serviceData", record}}).text,
            R"({"success":true,"message":"获取状态成功","data":{"isRunning":false,"state":"stopped"}})");
  // Stopping is different from asking: a server that is not running makes the stop fail.
  EXPECT_EQ(call_command("stop_mysql_service", {{"environmentId", "e1"}, {"serviceData", service_data("mysql", "8.0.35")}}).text,
            R"({"success":false,"message":"停止失败: MySQL 服务未运行","data":null})");
  for (const char* env : {"", "..", "a/b"}) {
    auto r = call_command("get_mysql_service_status", {{"environmentId", env}, {"serviceData", record}});
    EXPECT_EQ(r.json["success"], false) << env;
    EXPECT_EQ(r.json["message"].get<std::string>().rfind("获取状态失败: ", 0), 0u) << r.text;
  }
  // A call without serviceData is rejected before there is any record to check.
  EXPECT_TRUE(call_command("start_mysql_service", {{"environmentId", "e1"}}).rejected);
}

}  // namespace
}  // namespace quoma
