// PostgreSQL's run side: settings in the record, status, start with a first-time initdb,
// stop and restart of the record's own server through run control.
#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_lifecycle.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDataKey = "PGDATA";
constexpr const char* kPortKey = "PGPORT";
constexpr std::int64_t kDefaultPort = 5432;
// pg_ctl's own limit for a start.
constexpr auto kPostgresqlReadyLimit = 60s;
constexpr auto kInitdbLimit = 300s;
// postmaster.pid's eighth line is the server's state; "ready" once it accepts connections.
constexpr std::size_t kStatusLine = 7;

ServiceDataResult missing_program() { return {false, "postgres 可执行文件不存在", nullptr}; }
ServiceDataResult started() { return {true, "PostgreSQL 服务启动成功", nullptr}; }

// The postmaster works in its data folder: that tells this record's server from another
// record's of the same version and from a client of the install.
run_control::ServerIdentity identity(const PostgresqlPlaces& p) { return {p.program, p.install, p.data, {}}; }

const Json* metadata_entry(const ServiceData& record, const char* key) {
  if (!record.metadata || !record.metadata->is_object()) return nullptr;
  auto it = record.metadata->find(key);
  return it == record.metadata->end() ? nullptr : &*it;
}

Json& metadata_of(ServiceData& record) {
  if (!record.metadata || !record.metadata->is_object()) record.metadata = Json::object();
  return *record.metadata;
}

// The socket folder given to the server: the record folder, unless the socket's path would
// not fit a unix socket address; then the server gets no unix socket (clients use TCP).
std::string socket_folder(const PostgresqlPlaces& p) {
  const std::string longest = (p.record / ".s.PGSQL.65535").string();
  if (longest.size() < sizeof(sockaddr_un{}.sun_path)) return socket_directories_value(p.record);
  log::warn(log_module::kPostgresql, "套接字路径过长，PostgreSQL 只监听 TCP: {}", quoted_path(p.record.string()));
  return {};
}

// Empties the data folder an interrupted initdb left (its marker still in the record
// folder), so initdb starts again on an empty folder.
Status clear_half_done(const PostgresqlPlaces& p) {
  if (!lifecycle::half_initialised(p.record)) return {};
  log::warn(log_module::kPostgresql, "上次的数据目录初始化没有完成，清理后重新初始化: {}", quoted_path(p.data.string()));
  lifecycle::end_strays(p.data);
  std::error_code ec;
  for (fs::directory_iterator it(p.data, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    fs::remove_all(it->path(), gone);
    if (gone) return Error(fmt::format("清理数据目录失败 {}: {}", quoted_path(it->path().string()), gone.message()));
  }
  return {};
}

// initdb for a data folder that has never been initialised (no PG_VERSION, or a run that
// never finished). A failure of initdb is answered with its standard error; the marker
// stays, so the next start begins again.
Result<std::optional<ServiceDataResult>> initialise_if_new(const PostgresqlPlaces& p) {
  std::error_code ec;
  const fs::path initdb = p.install / "bin" / "initdb";
  if (auto st = clear_half_done(p); !st) return std::move(st).error();
  if (fs::exists(p.data / "PG_VERSION", ec) || !fs::exists(initdb, ec)) return std::optional<ServiceDataResult>();
  if (auto st = check_initdb_install_path(p.install); !st)
    return std::optional<ServiceDataResult>(ServiceDataResult{false, "初始化数据库失败: " + st.error().message(), nullptr});
  log::info(log_module::kPostgresql, "初始化 PostgreSQL 数据目录: {}", quoted_path(p.data.string()));
  if (auto st = lifecycle::begin_initialisation(p.record); !st) return std::move(st).error();
  ProcessOptions o;
  o.argv = {initdb.string(), "-D", p.data.string()};
  run_control::die_with_starter(o.argv);
  o.timeout = kInitdbLimit;
  auto out = run_process(o);
  if (!out) return std::move(out).error();
  if (out->success()) {
    if (auto st = lifecycle::end_initialisation(p.record); !st) return std::move(st).error();
    return std::optional<ServiceDataResult>();
  }
  std::string reason = out->timed_out ? fmt::format("initdb 在 {} 秒内没有结束", kInitdbLimit.count()) : out->err;
  log::error(log_module::kPostgresql, "PostgreSQL 数据目录初始化失败: {}", reason);
  return std::optional<ServiceDataResult>(ServiceDataResult{false, "初始化数据库失败: " + reason, nullptr});
}

std::vector<std::string> server_arguments(const PostgresqlPlaces& p, const ServiceData& record) {
  std::vector<std::string> argv{p.program.string(), "-D", p.data.string()};
  if (auto port = postgresql_port(record)) {
    argv.push_back("-p");
    argv.push_back(std::to_string(*port));
  }
  argv.insert(argv.end(), {"-k", socket_folder(p), "-h", "127.0.0.1"});
  return argv;
}

}  // namespace

std::optional<std::string> postgresql_data_path(const ServiceData& record) {
  const Json* v = metadata_entry(record, kDataKey);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> postgresql_port(const ServiceData& record) {
  const Json* v = metadata_entry(record, kPortKey);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

ServiceDataResult PostgresqlService::get_config(const ServiceData& record) {
  Json data = Json::object();
  data["dataPath"] = postgresql_data_path(record).value_or("");
  data["port"] = postgresql_port(record).value_or(kDefaultPort);
  return {true, "获取配置成功", std::move(data)};
}

void PostgresqlService::set_data_path(ServiceData& record, const std::string& path) { metadata_of(record)[kDataKey] = path; }

void PostgresqlService::set_port(ServiceData& record, std::int64_t port) { metadata_of(record)[kPortKey] = port; }

Result<PostgresqlPlaces> PostgresqlService::places(const std::string& env_id, const ServiceData& record) const {
  if (auto st = check_folder_name(env_id, "环境 ID"); !st) return std::move(st).error();
  if (auto st = check_folder_name(record.version, "版本"); !st) return std::move(st).error();
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto envs = service_neighbours().envs_folder();
  if (!envs) return std::move(envs).error();
  PostgresqlPlaces p;
  p.install = *install;
  p.program = p.install / "bin" / "postgres";
  p.record = *envs / env_id / std::string(type()) / record.version;
  auto data = postgresql_data_path(record);
  p.data = data ? fs::path(*data) : p.record / "data";
  p.log_file = p.record / "postgresql.log";
  p.pid_file = p.data / "postmaster.pid";
  return p;
}

Result<ServiceDataResult> PostgresqlService::get_service_status(const std::string& env_id,
                                                                const ServiceData& record) const {
  if (!is_installed(record.version)) return missing_program();
  auto p = places(env_id, record);
  if (!p) return std::move(p).error();
  const bool running = run_control::find_server(p->pid_file, identity(*p)).has_value();
  return ServiceDataResult{true, "获取状态成功", Json{{"isRunning", running}}};
}

Result<std::optional<pid_t>> PostgresqlService::running_server(const std::string& env_id,
                                                               const ServiceData& record) const {
  auto p = places(env_id, record);
  if (!p) return std::move(p).error();
  return run_control::find_server(p->pid_file, identity(*p));
}

Result<ServiceDataResult> PostgresqlService::start_service(const std::string& env_id, const ServiceData& record) const {
  if (!is_installed(record.version)) return missing_program();
  auto p = places(env_id, record);
  if (!p) return std::move(p).error();
  // initdb and the server both refuse root, each with a text of its own.
  if (::geteuid() == 0)
    return ServiceDataResult{false, "PostgreSQL 不能以 root 用户运行 (initdb 和 postgres 都拒绝 root)，请以普通用户运行 Quoma",
                             nullptr};
  auto lock = lifecycle::lock_record(p->record);
  if (!lock) return std::move(lock).error();
  return start_locked(*p, record);
}

Result<ServiceDataResult> PostgresqlService::start_locked(const PostgresqlPlaces& p, const ServiceData& record) const {
  // The data folder's server already runs: a second one would only die on its lock file.
  if (run_control::find_server(p.pid_file, identity(p))) return started();
  std::error_code ec;
  // A postmaster.pid naming a process that is not this folder's server (a pid reused by
  // another record's server or a client) would make postgres refuse to start. Its own
  // shared-memory check still stops a start while an old server's processes live on.
  if (fs::exists(p.pid_file, ec)) {
    log::warn(log_module::kPostgresql, "删除不属于该数据目录服务器的 postmaster.pid: {}", quoted_path(p.pid_file.string()));
    fs::remove(p.pid_file, ec);
  }
  fs::create_directories(p.data, ec);  // initdb or the server says what is wrong with it
  auto init = initialise_if_new(p);
  if (!init) return std::move(init).error();
  if (*init) return std::move(**init);

  run_control::Launch launch;
  launch.argv = server_arguments(p, record);
  launch.log_file = p.log_file;
  run_control::Readiness ready;
  ready.log_from = run_control::log_size(p.log_file);
  auto pid = run_control::start_detached(launch);
  if (!pid) return std::move(pid).error();
  ready.pid_file = p.pid_file;
  ready.status_line = kStatusLine;
  ready.status_text = "ready";
  ready.timeout = kPostgresqlReadyLimit;
  if (auto st = run_control::wait_until_ready(*pid, identity(p), ready, p.log_file); !st) {
    log::error(log_module::kPostgresql, "PostgreSQL 服务启动失败: {}", st.error().message());
    // Our own child, whichever folder it reached: it does not outlive the failed start.
    if (run_control::process_alive(*pid))
      (void)run_control::stop_server(*pid, {p.program, p.install, std::nullopt, {}}, lifecycle::stop_options(ServiceType::Postgresql));
    return std::move(st).error();
  }
  log::info(log_module::kPostgresql, "PostgreSQL 服务已启动 (pid {}): {}", *pid, quoted_path(p.data.string()));
  return started();
}

Result<ServiceDataResult> PostgresqlService::stop_locked(const PostgresqlPlaces& p) const {
  std::string note;
  // Nothing running is a stop that has nothing to do.
  if (auto pid = run_control::find_server(p.pid_file, identity(p))) {
    auto stopped = run_control::stop_server(*pid, identity(p), lifecycle::stop_options(ServiceType::Postgresql));
    if (!stopped) return std::move(stopped).error();
    note = lifecycle::stop_note(*stopped);
    log::info(log_module::kPostgresql, "PostgreSQL 服务已停止 (pid {}): {}", *pid, quoted_path(p.data.string()));
  }
  return ServiceDataResult{true, "PostgreSQL 服务停止成功" + note, nullptr};
}

Result<ServiceDataResult> PostgresqlService::stop_service(const std::string& env_id, const ServiceData& record) const {
  auto p = places(env_id, record);
  if (!p) return std::move(p).error();
  auto lock = lifecycle::lock_record(p->record);
  if (!lock) return std::move(lock).error();
  return stop_locked(*p);
}

Result<ServiceDataResult> PostgresqlService::restart_service(const std::string& env_id,
                                                             const ServiceData& record) const {
  if (!is_installed(record.version)) return missing_program();
  auto p = places(env_id, record);
  if (!p) return std::move(p).error();
  if (::geteuid() == 0) return start_service(env_id, record);
  auto lock = lifecycle::lock_record(p->record);
  if (!lock) return std::move(lock).error();
  auto stopped = stop_locked(*p);
  if (!stopped) return std::move(stopped).error();
  return start_locked(*p, record);
}

}  // namespace quoma
