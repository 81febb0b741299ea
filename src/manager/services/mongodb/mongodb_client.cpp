// Talking to a record's running server through the shell tool: its databases and
// collections, its users (all kept in its admin database), and the client launchers.
//
// Each script authenticates the record's administrator first: the administrator, its
// password (keychain item, else the record's metadata), the port line of its
// configuration and the shell tool are looked up in each operation's own order, all from
// the stored record, never the caller's copy; and only the record's own running server,
// itself listening on that port, is reached. Every
// name, password, database and role reaches the tool inside the script as a JSON string
// literal; its arguments carry only the address or the port, checked to be a TCP port
// first, so text from the file can never turn the address into another host's. No
// script is ever logged (each one carries the password), and the administrator is never
// deleted. The launchers get the connection string "mongodb://{bind}:{port}" as one
// argument of their own; nothing is ever put into a command line a shell reads.
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/mongodb/mongodb_admin_password.hpp"
#include "manager/services/mongodb/mongosh.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_policy.hpp"
#include "platform/linux/terminal.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Who signs in, where, with which tool.
struct AdminTarget {
  std::string admin_user;
  std::string admin_password;
  std::string port;
  std::filesystem::path mongosh;
};

constexpr std::size_t kConfigLimit = std::size_t{16} << 20;

// The record as stored (its configuration path, administrator), never the caller's copy.
Result<ServiceData> stored(const std::string& environment_id, const ServiceData& caller) {
  return lifecycle::stored_record(environment_id, caller, ServiceType::Mongodb);
}

// The record's own server, itself listening on the port the client will reach.
Status own_server_on(const MongodbService& service, const std::string& environment_id, const ServiceData& record,
                     const std::string& port) {
  auto place = service.server_place(environment_id, record);
  if (!place) return std::move(place).error();
  auto checked = parse_mongodb_port(port);
  if (!checked) return std::move(checked).error();
  auto pid = lifecycle::client_server(*place, {std::nullopt, *checked});
  if (!pid) return std::move(pid).error();
  return {};
}

bool has_metadata(const ServiceData& record) { return record.metadata && record.metadata->is_object(); }

// The port line of the file at `config`, checked to be a TCP port. A regular file of a
// configuration's size only: a FIFO or a device there must not hold the command.
Result<std::string> port_of(const std::string& config) {
  auto text = read_regular_file(config, kConfigLimit);
  if (!text) return std::move(text).error();
  auto port = MongodbService::parse_port_from_config(unicode::to_utf8_lossy(*text));
  if (!port) return std::move(port).error();
  if (auto checked = parse_mongodb_port(*port); !checked) return std::move(checked).error();
  return std::move(*port);
}

Result<fs::path> shell_tool(const MongodbService& service, const ServiceData& record, std::string_view missing) {
  auto install = service.get_install_path(record.version);
  if (!install) return std::move(install).error();
  fs::path mongosh = *install / "bin" / "mongosh";
  if (!path_exists(mongosh)) return Error(std::string(missing));
  return mongosh;
}

// The database operations' order: administrator name, password, configuration path,
// the file, its port, the shell tool.
Result<AdminTarget> database_target(const MongodbService& service, const std::string& environment_id,
                                    const ServiceData& caller) {
  auto record_of = stored(environment_id, caller);
  if (!record_of) return std::move(record_of).error();
  const ServiceData& record = *record_of;
  AdminTarget target;
  auto user = metadata_string(record, "MONGODB_ADMIN_USERNAME");
  if (!user) return Error("未找到管理员用户名");
  target.admin_user = *user;
  auto password = resolve_mongodb_admin_password(environment_id, record);
  if (!password) return std::move(password).error();
  target.admin_password = std::move(*password);
  auto config = metadata_string(record, "MONGODB_CONFIG");
  if (!config) return Error("未找到配置文件路径");
  auto port = port_of(*config);
  if (!port) return std::move(port).error();
  target.port = std::move(*port);
  auto mongosh = shell_tool(service, record, "mongosh 未安装，请先安装 MongoDB");
  if (!mongosh) return std::move(mongosh).error();
  target.mongosh = std::move(*mongosh);
  if (auto st = own_server_on(service, environment_id, record, target.port); !st) return std::move(st).error();
  return target;
}

// The user operations' order: metadata, configuration path, the file, its port, the
// administrator name, password, the shell tool. With `deleting`, the administrator's
// own name is refused right after the name is known, before anything else is read.
Result<AdminTarget> user_target(const MongodbService& service, const std::string& environment_id,
                                const ServiceData& caller, const std::string* deleting = nullptr) {
  auto record_of = stored(environment_id, caller);
  if (!record_of) return std::move(record_of).error();
  const ServiceData& record = *record_of;
  if (!has_metadata(record)) return Error("未找到 metadata");
  AdminTarget target;
  auto user = metadata_string(record, "MONGODB_ADMIN_USERNAME");
  if (deleting) {
    if (!user) return Error("未找到管理员用户名");
    if (*user == *deleting) return Error("不能删除管理员用户");
  }
  auto config = metadata_string(record, "MONGODB_CONFIG");
  if (!config) return Error("未找到 MongoDB 配置文件路径");
  auto port = port_of(*config);
  if (!port) return std::move(port).error();
  target.port = std::move(*port);
  if (!user) return Error("未找到管理员用户名");
  target.admin_user = *user;
  auto password = resolve_mongodb_admin_password(environment_id, record);
  if (!password) return std::move(password).error();
  target.admin_password = std::move(*password);
  auto mongosh = shell_tool(service, record, "mongosh 未安装");
  if (!mongosh) return std::move(mongosh).error();
  target.mongosh = std::move(*mongosh);
  if (auto st = own_server_on(service, environment_id, record, target.port); !st) return std::move(st).error();
  return target;
}

std::string auth_statement(const AdminTarget& target) {
  return "db.getSiblingDB('admin').auth(" + js_string_literal(target.admin_user) + ", " +
         js_string_literal(target.admin_password) + ");";
}

// The tool's arguments: the address 127.0.0.1 with authSource=admin, or the port alone.
std::vector<std::string> database_arguments(const AdminTarget& target) {
  return {"mongodb://127.0.0.1:" + target.port + "/?authSource=admin", "--quiet"};
}

std::vector<std::string> user_arguments(const AdminTarget& target) { return {"--port", target.port, "--quiet"}; }

// Runs `script` and gives the tool's standard output. Fails with the system's text when
// the tool cannot start, and with `exit_text` and the tool's standard error when the
// script failed. `secrets` (besides the administrator's password) are kept out of
// every output and log.
Result<std::string> run_admin_script(const AdminTarget& target, std::vector<std::string> args, const std::string& script,
                                     std::string_view exit_text, std::vector<std::string> secrets = {}) {
  MongoshRun run;
  run.args = std::move(args);
  run.script = script;
  run.secrets = std::move(secrets);
  run.secrets.push_back(target.admin_password);
  auto output = run_mongosh(target.mongosh, run);
  if (!output) return std::move(output).error();
  if (!output->success()) {
    const std::string err = output->timed_out ? output->failure_text() : unicode::to_utf8_lossy(output->err);
    return Error(std::string(exit_text) + err);
  }
  return unicode::to_utf8_lossy(output->out);
}

// The trimmed output read as JSON.
Result<Json> output_json(const std::string& out) {
  MongoshOutput output;
  output.exit_code = 0;
  output.out = out;
  return parse_mongosh_json(output);
}

Json database_entry(const Json& item) {
  Json entry = {{"empty", false}, {"name", ""}, {"sizeOnDisk", 0}};
  if (!item.is_object()) return entry;
  if (auto it = item.find("name"); it != item.end() && it->is_string()) entry["name"] = *it;
  if (auto it = item.find("empty"); it != item.end() && it->is_boolean()) entry["empty"] = *it;
  if (auto it = item.find("sizeOnDisk"); it != item.end()) {
    if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
      entry["sizeOnDisk"] = it->get<std::int64_t>();
  }
  return entry;
}

constexpr std::string_view kIndent = "            ";        // statements: twelve blanks
constexpr std::string_view kMemberIndent = "                ";  // object members: sixteen

// "{ role: …, db: … }" per pair, joined with ", "; the lists are read as pairs.
Result<std::string> grants_of(const std::vector<std::string>& databases, const std::vector<std::string>& roles) {
  if (databases.size() != roles.size()) return Error("数据库列表与角色列表的长度不一致");
  std::string grants;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (i) grants += ", ";
    grants += "{ role: " + js_string_literal(roles[i]) + ", db: " + js_string_literal(databases[i]) + " }";
  }
  return grants;
}

// A line feed, each line indented and ended by a line feed, and twelve blanks.
std::string script_of(std::initializer_list<std::string> lines) {
  std::string script = "\n";
  for (const auto& line : lines) script += line + "\n";
  return script + std::string(kIndent);
}

std::string statement(std::string_view text) { return std::string(kIndent) + std::string(text); }
std::string member(std::string_view text) { return std::string(kMemberIndent) + std::string(text); }

Json request_data(const std::string& username, const std::vector<std::string>& databases,
                  const std::vector<std::string>& roles) {
  return Json{{"databases", databases}, {"roles", roles}, {"username", username}};
}

constexpr std::string_view kCompass = "mongodb-compass";

Result<std::string> connection_string(const MongodbService& service, const std::string& environment_id,
                                      const ServiceData& caller) {
  auto record = stored(environment_id, caller);
  if (!record) return std::move(record).error();
  auto install = service.get_install_path(record->version);
  if (!install) return std::move(install).error();
  const MongodNetwork network = read_mongod_network(run_config_path(*record, *install), BindKeys::BindIpOnly);
  if (auto st = own_server_on(service, environment_id, *record, network.port); !st) return std::move(st).error();
  return fmt::format("mongodb://{}:{}", network.bind_ip, network.port);
}

// bin/mongosh of the install folder, else bin/mongo there, else mongosh from the search path.
std::string shell_program(const fs::path& install) {
  for (const char* name : {"mongosh", "mongo"}) {
    if (path_exists(install / "bin" / name)) return (install / "bin" / name).string();
  }
  return "mongosh";
}

}  // namespace

Result<CommandResponse> MongodbService::list_databases(const std::string& environment_id,
                                                       const ServiceData& record) const {
  auto target = database_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  // Relaxed extended JSON writes a 64-bit size as a number; JSON.stringify would write
  // its parts ({"low", "high", …}) and every size would read as 0.
  const std::string script =
      auth_statement(*target) + "\nprint(EJSON.stringify(db.adminCommand({ listDatabases: 1 }), { relaxed: true }))";
  auto out = run_admin_script(*target, database_arguments(*target), script, "列出数据库失败: ");
  if (!out) return std::move(out).error();
  auto doc = output_json(*out);
  if (!doc) return std::move(doc).error();
  if (!doc->is_object() || !doc->contains("databases") || !(*doc)["databases"].is_array())
    return Error("无法解析数据库列表");
  Json entries = Json::array();
  for (const auto& item : (*doc)["databases"]) entries.push_back(database_entry(item));
  return CommandResponse::ok("获取数据库列表成功", Json{{"databases", std::move(entries)}});
}

Result<CommandResponse> MongodbService::list_collections(const std::string& environment_id, const ServiceData& record,
                                                         const std::string& database) const {
  log::info(log_module::kMongodb, "列出 MongoDB 数据库 '{}' 的集合", database);
  auto target = database_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  const std::string script = auth_statement(*target) + "\ndb = db.getSiblingDB(" + js_string_literal(database) +
                             "); print(JSON.stringify(db.getCollectionNames()));";
  auto out = run_admin_script(*target, database_arguments(*target), script, "列出集合失败: ");
  if (!out) return std::move(out).error();
  log::debug(log_module::kMongodb, "mongosh 输出: {}", *out);
  auto doc = output_json(*out);
  if (!doc) return std::move(doc).error();
  if (!doc->is_array()) return Error("无法解析集合列表: " + doc->dump());
  for (const auto& name : *doc)
    if (!name.is_string()) return Error("无法解析集合列表: " + doc->dump());
  return CommandResponse::ok(fmt::format("获取数据库 '{}' 的集合列表成功", database), Json{{"collections", *doc}});
}

Result<CommandResponse> MongodbService::create_database(const std::string& environment_id, const ServiceData& record,
                                                        const std::string& database) const {
  log::info(log_module::kMongodb, "创建 MongoDB 数据库: {}", database);
  if (database.empty()) return Error("数据库名称不能为空");
  auto target = database_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  const auto args = database_arguments(*target);
  log::info(log_module::kMongodb, "准备执行创建数据库命令");
  log::info(log_module::kMongodb, "mongosh 路径: {}", quoted_path(target->mongosh.string()));
  log::info(log_module::kMongodb, "连接字符串: {}", args.front());
  const std::string name = js_string_literal(database);
  const std::string script = auth_statement(*target) + "\ndb = db.getSiblingDB(" + name +
                             "); db.createCollection('_init'); JSON.stringify({ ok: 1, database: " + name + " });";
  auto out = run_admin_script(*target, args, script, "创建数据库失败: ");
  if (!out) return std::move(out).error();
  return CommandResponse::ok(fmt::format("数据库 '{}' 创建成功", database), Json{{"database", database}});
}

Result<CommandResponse> MongodbService::create_user(const std::string& environment_id, const ServiceData& record,
                                                    const std::string& username, const std::string& password,
                                                    const std::vector<std::string>& databases,
                                                    const std::vector<std::string>& roles) const {
  log::info(log_module::kMongodb, "创建 MongoDB 用户: {}", username);
  auto target = user_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  auto grants = grants_of(databases, roles);
  if (!grants) return std::move(grants).error();
  const std::string script = script_of({statement(auth_statement(*target)),
                                        statement("db.getSiblingDB('admin').createUser({"),
                                        member("user: " + js_string_literal(username) + ","),
                                        member("pwd: " + js_string_literal(password) + ","),
                                        member("roles: [" + *grants + "]"), statement("});")});
  auto out = run_admin_script(*target, user_arguments(*target), script, "创建用户失败: ", {password});
  if (!out) return std::move(out).error();
  log::info(log_module::kMongodb, "创建用户成功: {}", *out);
  return CommandResponse::ok(fmt::format("用户 {} 创建成功", username), request_data(username, databases, roles));
}

Result<CommandResponse> MongodbService::list_users(const std::string& environment_id, const ServiceData& record) const {
  log::info(log_module::kMongodb, "列出 MongoDB 所有用户");
  auto target = user_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  const std::string script = script_of({statement(auth_statement(*target)),
                                        statement("const users = db.getSiblingDB('admin').getUsers();"),
                                        statement("print(JSON.stringify(users));")});
  auto out = run_admin_script(*target, user_arguments(*target), script, "列出用户失败: ");
  if (!out) return std::move(out).error();
  MongoshOutput output;
  output.exit_code = 0;
  output.out = *out;
  auto doc = parse_mongosh_json(output);
  if (!doc) return std::move(doc).error();
  if (!doc->is_object() || !doc->contains("users") || !(*doc)["users"].is_array()) return Error("解析用户列表失败");
  const std::size_t count = (*doc)["users"].size();
  log::info(log_module::kMongodb, "用户列表获取成功，共 {} 个用户", count);
  return CommandResponse::ok(fmt::format("获取用户列表成功，共 {} 个用户", count), Json{{"users", (*doc)["users"]}});
}

Result<CommandResponse> MongodbService::update_user_roles(const std::string& environment_id, const ServiceData& record,
                                                          const std::string& username,
                                                          const std::vector<std::string>& databases,
                                                          const std::vector<std::string>& roles) const {
  log::info(log_module::kMongodb, "更新用户 {} 的权限", username);
  auto target = user_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  auto grants = grants_of(databases, roles);
  if (!grants) return std::move(grants).error();
  const std::string script =
      script_of({statement(auth_statement(*target)),
                 statement("db.getSiblingDB('admin').updateUser(" + js_string_literal(username) + ", {"),
                 member("roles: [" + *grants + "]"), statement("});")});
  auto out = run_admin_script(*target, user_arguments(*target), script, "更新用户权限失败: ");
  if (!out) return std::move(out).error();
  log::info(log_module::kMongodb, "用户 {} 权限更新成功", username);
  return CommandResponse::ok(fmt::format("用户 {} 权限更新成功", username), request_data(username, databases, roles));
}

Result<CommandResponse> MongodbService::delete_user(const std::string& environment_id, const ServiceData& record,
                                                    const std::string& username) const {
  log::info(log_module::kMongodb, "删除 MongoDB 用户: {}", username);
  auto target = user_target(*this, environment_id, record, &username);
  if (!target) return std::move(target).error();
  const std::string script =
      script_of({statement(auth_statement(*target)),
                 statement("db.getSiblingDB('admin').dropUser(" + js_string_literal(username) + ");")});
  auto out = run_admin_script(*target, user_arguments(*target), script, "删除用户失败: ");
  if (!out) return std::move(out).error();
  log::info(log_module::kMongodb, "用户 {} 删除成功", username);
  return CommandResponse::ok(fmt::format("用户 {} 删除成功", username), Json{{"username", username}});
}

Result<CommandResponse> MongodbService::open_compass(const std::string& environment_id, const ServiceData& record) const {
  auto connection = connection_string(*this, environment_id, record);
  if (!connection) return std::move(connection).error();
  auto fail = [](const std::string& e) {
    return CommandResponse::fail(fmt::format("无法打开 MongoDB Compass: {}。请确保已安装 MongoDB Compass。", e));
  };
  // A missing program is told apart from a started one: the page must not say "opened".
  if (!program_exists(std::string(kCompass))) return fail(fmt::format("未找到程序 {}", kCompass));
  ProcessOptions options;
  options.argv = {std::string(kCompass), *connection};
  auto started = spawn_detached(options, ChildStdio::Null);
  if (!started) return fail(started.error().message());
  log::info(log_module::kMongodb, "已打开 MongoDB Compass (pid {})", *started);
  return CommandResponse::ok("MongoDB Compass 已打开", Json{{"connectionString", *connection}});
}

Result<CommandResponse> MongodbService::open_shell(const std::string& environment_id, const ServiceData& record,
                                                   TerminalLauncher& launcher) const {
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto connection = connection_string(*this, environment_id, record);
  if (!connection) return std::move(connection).error();
  auto fail = [](const std::string& e) {
    return CommandResponse::fail(fmt::format("无法打开 Mongo Shell: {}。请确保已安装 mongosh 或 mongo。", e));
  };
  // The terminal is always the system's own, whatever terminalTool says.
  auto terminal = terminal_program(std::nullopt, launcher);
  if (!terminal) return fail("未找到终端程序");
  if (auto st = launcher.start(terminal_running(*terminal, {shell_program(*install), *connection})); !st)
    return fail(st.error().message());
  return CommandResponse::ok("Mongo Shell 已打开", Json{{"connectionString", *connection}});
}

}  // namespace quoma
