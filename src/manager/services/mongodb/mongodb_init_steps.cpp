// The two steps of an initialisation that need a running server: the administrator user
// and the one-member replica set, each on a temporary server of its own.
#include <fmt/format.h>

#include <yaml-cpp/yaml.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/read_file.hpp"
#include "core/utf8.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"
#include "manager/services/mongodb/mongodb_temp_server.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Each step builds a mongod option list and a mongosh script, hands both to
// run_on_temporary_server, and lets shell_outcome turn the run into a Status. The administrator
// step has to come first, because the replica set step signs in as that user on the same database.
// The first step is given the data path directly and talks over a private socket; the second reads
// the path from the configuration file and talks over loopback TCP.
constexpr std::uint16_t kAdminPort = 27018;

TemporaryServer temporary_server(const fs::path& mongod, std::vector<std::string> options, std::uint16_t port,
                                 const fs::path& log_file) {
  // The install folder is two levels above the binary: /opt/m/bin/mongod gives /opt/m. The socket
  // starts out unset, which leaves a TCP server unless the caller fills it in.
  return {{mongod, mongod.parent_path().parent_path(), std::nullopt, {}}, std::move(options), port, std::nullopt, log_file};
}

// The shell tool's outcome, logged as it came back (already redacted by the runner).
void log_shell_output(const MongoshOutput& output) {
  log::info(log_module::kMongodb, "mongosh 执行结果 - stdout: {}", output.out);
  if (!output.err.empty()) log::warn(log_module::kMongodb, "mongosh 执行结果 - stderr: {}", output.err);
}

// Both values go through js_string_literal, so a quote in a name or password stays data and cannot
// end the string early. Reassigning db makes createUser store the user in admin, the database the
// replica set step later authenticates against. The closing fsync flushes the new user to disk
// before the script ends.
std::string admin_script(const std::string& username, const std::string& password) {
  return "db = db.getSiblingDB('admin');\n"
         "db.createUser({ user: " + js_string_literal(username) + ", pwd: " + js_string_literal(password) +
         ", roles: [{ role: 'root', db: 'admin' }] });\n"
         "db.adminCommand({ fsync: 1 });\n";
}

// Returns storage.dbPath as written in the file. Each level is checked to be a map before it is
// indexed, so an empty file or a scalar storage ends in the "not found" error, as does a dbPath
// that is a list or map.
Result<std::string> configured_db_path(const fs::path& config_path) {
  auto text = read_whole_file(config_path);
  if (!text) return Error("读取配置文件失败: " + text.error().message());
  try {
    const YAML::Node doc = YAML::Load(*text);
    if (doc.IsMap() && doc["storage"] && doc["storage"].IsMap()) {
      const YAML::Node db_path = doc["storage"]["dbPath"];
      if (db_path && db_path.IsScalar()) return db_path.Scalar();
    }
  } catch (const YAML::Exception& e) {
    return Error(std::string("解析配置文件失败: ") + e.what());
  }
  return Error("配置文件中未找到 dbPath");
}

// "{shell failed prefix}stdout=…, stderr=…" for a failing script, the mongosh start
// failure, or success; the server's own failures come first.
Status shell_outcome(const TemporaryRun& run, std::string_view start_text, std::string_view failed_text) {
  if (run.server) return run.server->error;
  if (!run.shell) {
    log::error(log_module::kMongodb, "执行 mongosh 命令失败: {}", run.shell.error().message());
    return Error(fmt::format("执行 mongosh 失败: {}{}", run.shell.error().message(), start_text));
  }
  log_shell_output(*run.shell);
  // A script that ran but failed is reported with both streams; after a timeout the runner's own
  // failure text takes the place of stderr.
  if (!run.shell->success()) {
    log::error(log_module::kMongodb, "mongosh 执行失败，退出码: {}", run.shell->exit_code);
    return Error(fmt::format("{}stdout={}, stderr={}", failed_text, to_utf8_lossy(run.shell->out),
                             run.shell->timed_out ? run.shell->failure_text() : to_utf8_lossy(run.shell->err)));
  }
  return {};
}

}  // namespace

Status MongodbService::initialize_with_admin_user(const fs::path& mongod, const fs::path& data_path,
                                                  const fs::path& logs_path, const std::string& username,
                                                  const std::string& password) {
  log::info(log_module::kMongodb, "开始创建管理员用户 (用户名: {})", username);
  const fs::path log_file = logs_path / "mongod-init.log";
  // Access control is off until the administrator exists: only this user may connect,
  // through a socket in a folder of ours, and nothing listens on TCP.
  auto dir = PrivateSocketDir::create();
  if (!dir) return std::move(dir).error().context("启动临时 MongoDB 实例失败");
  auto server = temporary_server(mongod,
                                 {"--dbpath", data_path.string(), "--port", std::to_string(kAdminPort), "--bind_ip",
                                  dir->socket().string(), "--unixSocketPrefix", dir->path().string(), "--logpath",
                                  log_file.string(), "--logappend"},
                                 kAdminPort, log_file);
  // Has to be set before the run: temporary_server leaves it empty, and this server is bound to
  // the socket alone.
  server.socket = dir->socket();
  MongoshRun script;
  script.args = {dir->uri(), "--quiet"};
  script.script = admin_script(username, password);
  // The script contains the password, so it is named here for the runner to redact from the output
  // that shell_outcome logs and returns.
  script.secrets = {password};
  const TemporaryRun run = run_on_temporary_server(server, mongod.parent_path() / "mongosh", script);
  // run.server holds a server failure, and started tells when it happened. A server that never
  // came up gets its own prefix here; a later failure passes through shell_outcome with its
  // message unchanged.
  if (run.server && !run.server->started) return Error("启动临时 MongoDB 实例失败: " + run.server->error.message());
  if (auto st = shell_outcome(run, ". 请确保已安装 mongosh", "创建管理员用户失败: "); !st) return st;
  log::info(log_module::kMongodb, "管理员用户创建成功");
  return {};
}

Status MongodbService::initialize_replica_set(const fs::path& mongod, const fs::path& config_path,
                                              const fs::path& logs_path, const std::string& port,
                                              const fs::path& keyfile, const std::string& username,
                                              const std::string& password) {
  log::info(log_module::kMongodb, "开始初始化副本集 (端口: {})", port);
  auto db_path = configured_db_path(config_path);
  if (!db_path) return std::move(db_path).error();
  // Parsed before anything is started, so a bad port fails without launching a server. The text
  // form goes into the options and the script, the number into the TemporaryServer.
  auto tcp_port = parse_mongodb_port(port);
  if (!tcp_port) return std::move(tcp_port).error();
  // The member must reach itself over TCP, so this server listens on the record's port,
  // with the key file's access control on: the administrator signs in inside the script.
  log::info(log_module::kMongodb, "启动 MongoDB 进行副本集初始化（使用 keyFile）...");
  const fs::path log_file = logs_path / "mongod-replica-init.log";
  // The set name given to --replSet must equal the _id passed to rs.initiate below, so rs0 has to
  // change in both places together.
  const auto server = temporary_server(mongod,
                                       {"--dbpath", *db_path, "--port", port, "--bind_ip", "127.0.0.1", "--logpath",
                                        log_file.string(), "--logappend", "--replSet", "rs0", "--keyFile",
                                        keyfile.string()},
                                       *tcp_port, log_file);
  MongoshRun script;
  script.args = {"--host", "127.0.0.1", "--port", port, "--quiet"};
  script.script = "db.getSiblingDB('admin').auth(" + js_string_literal(username) + ", " + js_string_literal(password) +
                  ");\nrs.initiate({ _id: 'rs0', members: [{ _id: 0, host: " + js_string_literal("localhost:" + port) +
                  " }] });\n";
  script.secrets = {password};
  const TemporaryRun run = run_on_temporary_server(server, mongod.parent_path() / "mongosh", script);
  if (run.server && !run.server->started) {
    log::error(log_module::kMongodb, "启动 MongoDB 失败: {}", run.server->error.message());
    return Error("启动 MongoDB 失败: " + run.server->error.message());
  }
  if (auto st = shell_outcome(run, "", "副本集初始化失败: "); !st) return st;
  log::info(log_module::kMongodb, "副本集初始化成功");
  return {};
}

}  // namespace quoma
