// Client operations on a record's running server: list and create databases, list
// tables, and the connection string. Names are quoted as identifiers and the password
// travels only in a private option file, so no input changes what the client runs. The
// server is the stored record's own, running and found by its identity, reached over the
// socket it was given, which it holds and answers itself; the password is the stored
// record's (the keychain's), never the caller's copy's.
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/private_files.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/mysql/mysql_socket.hpp"
#include "manager/services/mysql/sql_text.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_policy.hpp"
#include "manager/services/service_neighbours.hpp"
#include "manager/services/setting_values.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// A [client] option file holding the password, in the private runtime folder; removed
// when the object goes, and by the next call when a killed process left it.
Result<SecretFile> password_file(const std::string& password) {
  auto text = client_password_text(password);
  if (!text) return std::move(text).error();
  return SecretFile::create("quoma-mysql-client", *text);
}

std::optional<std::string> text_entry(const ServiceData& record, const std::string& key) {
  const Json* v = metadata_entry(record, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// One entry per non-empty line; a "\r" before the line break goes with it.
Json output_lines(const std::string& out) {
  Json lines = Json::array();
  std::string_view rest = out;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(std::string(line));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

Status check_no_nul(const std::string& name) {
  if (name.find('\0') != std::string::npos) return Error("数据库名称不能包含空字符");
  return {};
}

}  // namespace

Result<MysqlService::ClientTarget> MysqlService::client_target(const std::string& environment_id,
                                                              const ServiceData& caller) const {
  auto stored = lifecycle::stored_record(environment_id, caller, service_type());
  if (!stored) return std::move(stored).error();
  // The password as stored, from the keychain where the record keeps it there: the
  // caller's copy may name any password at all.
  ServiceData record = *stored;
  if (const auto& from_store = service_neighbours().stored_record) {
    auto full = from_store(environment_id, *stored);
    if (!full) return std::move(full).error();
    record = std::move(*full);
  }
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  const MysqlEffective e = effective_at(*at, record);
  ClientTarget target;
  target.password = text_entry(record, engine_.key("ROOT_PASSWORD"));
  target.port = e.port;
  // Only the record's own server, on the socket it was given and holds: whatever else
  // listens on its port, or answers at a link laid at that path, never gets the record's
  // credentials.
  auto running = lifecycle::client_server(at->place, {});
  if (!running) return std::move(running).error();
  target.socket = mysql_socket::of_server(*running, at->folder.socket());
  auto pid = lifecycle::client_server(at->place, {target.socket, std::nullopt});
  if (!pid) return std::move(pid).error();
  target.server = *pid;
  return target;
}

Result<std::string> MysqlService::run_client(const std::string& environment_id, const ServiceData& record,
                                             std::vector<std::string> args, std::string_view failure_words) const {
  auto target = client_target(environment_id, record);
  if (!target) return std::move(target).error();
  if (!target->password) return Error("未找到 root 密码");
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  const fs::path client = *install / "bin" / "mysql";
  if (!path_exists(client)) return Error("mysql 客户端未安装");
  auto file = password_file(*target->password);
  if (!file) return std::move(file).error();
  ProcessOptions run;
  // The option file first: the client then reads no other, not even ~/.my.cnf.
  run.argv = {client.string(), "--defaults-file=" + file->path().string(), "--protocol=SOCKET",
              "--socket=" + target->socket.string(), "--user=root", "--default-character-set=utf8mb4",
              fmt::format("--connect-timeout={}", client_limits_.connect.count())};
  for (auto& a : args) run.argv.push_back(std::move(a));
  run.timeout = client_limits_.overall;
  auto out = run_process(run);
  if (!out) return std::move(out).error();
  if (out->timed_out)
    return Error(fmt::format("{}mysql 客户端在 {} 秒内没有完成 ({} 的服务器没有应答)，已结束", failure_words,
                             std::chrono::duration<double>(client_limits_.overall).count(),
                             quoted_path(target->socket.string())));
  if (!out->success()) return Error(std::string(failure_words) + to_utf8_lossy(out->err));
  return to_utf8_lossy(out->out);
}

Result<CommandResponse> MysqlService::list_databases(const std::string& environment_id,
                                                     const ServiceData& record) const {
  auto out = run_client(environment_id, record, {"-e", "SHOW DATABASES", "--batch", "--skip-column-names"},
                        "列出数据库失败: ");
  if (!out) return std::move(out).error();
  return CommandResponse::ok("获取数据库列表成功", Json{{"databases", output_lines(*out)}});
}

Result<CommandResponse> MysqlService::create_database(const std::string& environment_id, const ServiceData& record,
                                                      const std::string& name) const {
  log::info(engine_.type, "创建 {} 数据库: {}", engine_.display, name);
  if (name.empty()) return Error("数据库名称不能为空");
  if (auto st = check_no_nul(name); !st) return std::move(st).error();
  // The server tells whether it exists: a name checked first could be made meanwhile.
  auto out = run_client(environment_id, record, {"-e", "CREATE DATABASE " + sql_identifier(name)}, "创建数据库失败: ");
  if (!out && out.error().message().find("ERROR 1007 ") != std::string::npos)
    return CommandResponse::fail(fmt::format("数据库 '{}' 已存在", name));
  if (!out) return std::move(out).error();
  return CommandResponse::ok(fmt::format("数据库 '{}' 创建成功", name), Json{{"database", name}});
}

Result<CommandResponse> MysqlService::list_tables(const std::string& environment_id, const ServiceData& record,
                                                  const std::string& database) const {
  log::info(engine_.type, "列出 {} 数据库 '{}' 的表", engine_.display, database);
  if (auto st = check_no_nul(database); !st) return std::move(st).error();
  // Name and option in one argument: a name that starts with '-' stays a name.
  auto out = run_client(environment_id, record,
                        {"--database=" + database, "-e", "SHOW TABLES", "--batch", "--skip-column-names"}, "列出表失败: ");
  if (!out) return std::move(out).error();
  return CommandResponse::ok(fmt::format("获取数据库 '{}' 的表列表成功", database), Json{{"tables", output_lines(*out)}});
}

Result<CommandResponse> MysqlService::open_client(const std::string& environment_id, const ServiceData& record) const {
  log::info(engine_.type, "打开 {} 客户端", engine_.display);
  auto target = client_target(environment_id, record);
  if (!target) return std::move(target).error();
  // The string names the port: the record's server must be the one listening there.
  if (auto port = port_from_text(target->port); !port || !run_control::listens_on(target->server, *port))
    return Error(fmt::format("{} 服务器 (进程 {}) 没有在端口 {} 上监听", engine_.display, target->server, target->port));
  const std::string password = target->password.value_or("");
  const std::string user = password.empty() ? "root" : "root:" + percent_encode(password);
  return CommandResponse::ok("获取连接字符串成功",
                             Json{{"connectionString", fmt::format("mysql://{}@127.0.0.1:{}", user, target->port)}});
}

}  // namespace quoma
