// PostgreSQL's run side: status, start, stop and restart of the record's own server
// through the servers' policy (server_policy.hpp); what is PostgreSQL's own here is a
// running postmaster's shutdown waited out, initdb for a new data folder, its launch and
// readiness, and where a record's server lives.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/root_limits.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_policy.hpp"
#include "manager/services/server_start.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// pg_ctl's own limit for a start.
constexpr auto kPostgresqlReadyLimit = 60s;
// postmaster.pid's fourth line is the server's port, its eighth its state: "starting",
// "ready" (or "standby") once it accepts connections, "stopping" during a shutdown.
constexpr std::size_t kPortLine = 3;
constexpr std::size_t kStatusLine = 7;
// A smart shutdown (an outside SIGTERM) lasts until its last session ends; a start waits
// this long for it before it says so.
constexpr auto kShutdownWaitLimit = 30s;

ServiceDataResult missing_program() { return {false, "postgres 可执行文件不存在", nullptr}; }
ServiceDataResult started_reply() { return {true, "PostgreSQL 服务启动成功", nullptr}; }

bool shutting_down(const PostgresqlPlaces& p) { return run_control::pid_file_line(p.pid_file, kStatusLine) == "stopping"; }

// The server accepts connections: its state line says so and the postmaster itself
// accepts on the port that postmaster.pid names (it listens on 127.0.0.1).
bool postmaster_says_ready(const PostgresqlPlaces& p) {
  const auto state = run_control::pid_file_line(p.pid_file, kStatusLine);
  return state == "ready" || state == "standby";
}

bool postmaster_accepting(pid_t pid, const PostgresqlPlaces& p) {
  if (!postmaster_says_ready(p)) return false;
  const auto text = run_control::pid_file_line(p.pid_file, kPortLine).value_or("");
  std::uint16_t port = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc{} || port == 0) return false;
  return run_control::listens_on(pid, port) && run_control::tcp_port_accepting("127.0.0.1", port);
}

// Before a start: nothing the server writes in its folders is reached through a link or
// blocks it (postgres reads an existing postmaster.pid or socket lock file before it
// replaces it, and would wait forever on a FIFO).
Status clear_postmaster_files(const PostgresqlPlaces& p) {
  using run_control::Written;
  // Only a cluster's: files of those names in a folder of the user's are not ours (and such
  // a folder is refused before initdb).
  std::error_code cluster_ec;
  if (fs::exists(p.data / "PG_VERSION", cluster_ec)) {
    if (read_small_file(p.pid_file, run_control::kPidFileLimit).readable())
      log::warn(log_module::kPostgresql, "删除不属于该数据目录服务器的 postmaster.pid: {}", quoted_path(p.pid_file.string()));
    if (auto st = run_control::clear_way(p.data, p.pid_file, Written::PidFile); !st) return st;
    if (auto st = run_control::clear_way(p.data, p.data / "postmaster.opts", Written::Log); !st) return st;
  }
  if (auto st = run_control::clear_way(p.record, p.log_file, Written::Log); !st) return st;
  std::error_code ec;
  for (fs::directory_iterator it(p.record, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".s.PGSQL.")) continue;
    const auto what = name.ends_with(".lock") ? Written::PidFile : Written::Socket;
    if (auto st = run_control::clear_way(p.record, it->path(), what); !st) return st;
  }
  return {};
}

// The data folder's running server counts as started once it accepts connections; one
// that is shutting down (an outside smart shutdown waiting for its sessions) is waited
// for, and none is answered once it has ended, so that the caller starts anew.
Result<std::optional<ServiceDataResult>> await_running_postmaster(pid_t pid, const PostgresqlPlaces& p, bool* late) {
  run_control::Readiness ready;
  ready.condition = [&] { return shutting_down(p) || postmaster_accepting(pid, p); };
  ready.timeout = kPostgresqlReadyLimit;
  ready.log_from = run_control::log_size(p.log_file);
  auto seen = run_control::wait_until_ready(pid, p.server.identity(), ready, p.log_file, late);
  const bool alive = run_control::process_alive(pid);
  if (seen && !shutting_down(p)) return std::optional(started_reply());
  if (!seen && alive) return std::move(seen).error();
  if (!alive) return std::optional<ServiceDataResult>();
  log::info(log_module::kPostgresql, "PostgreSQL 服务器 (pid {}) 正在关闭，等它结束后再启动", pid);
  if (run_control::wait_for_exit(pid, kShutdownWaitLimit)) return std::optional<ServiceDataResult>();
  return std::optional(ServiceDataResult{
      false,
      fmt::format("PostgreSQL 服务器 (pid {}) 正在关闭，{} 秒内没有结束 (它在等已连接的会话断开)；请稍后再启动，或先停止该服务",
                  pid, kShutdownWaitLimit.count()),
      nullptr});
}

// A postmaster.pid naming a live process of ours that works in the data folder but is not
// this version's server (a server the user runs from another install): its file is not
// ours to remove.
Status check_foreign_postmaster(const PostgresqlPlaces& p) {
  const auto first = run_control::pid_file_line(p.pid_file, 0).value_or("");
  pid_t pid = 0;
  if (std::from_chars(first.data(), first.data() + first.size(), pid).ec != std::errc{} || pid <= 0) return {};
  if (!run_control::is_server(pid, {{}, "/", p.data, {}})) return {};
  return Error(fmt::format("数据目录 {} 正被进程 {} 使用，它不是 PostgreSQL {} 的服务器；请先停止它",
                           quoted_path(p.data.string()), pid, p.install.filename().string()));
}

// The socket folder given to the server (-k): the record folder, unless the socket's path
// would not fit a unix socket address; then none, and the server gets no unix socket
// (clients use TCP).
std::string socket_folder(const fs::path& record) {
  if (root_limits::fits_socket(record / ".s.PGSQL.65535")) return socket_directories_value(record);
  return {};
}

// What of the server's arguments names the record (a data folder may be another record's
// too): its socket folder. Without one the data folder alone decides: the port may be
// changed while the server runs, and its server would then be lost to its record.
std::vector<std::string> postmaster_of_record(const fs::path& folder) {
  if (auto socket = socket_folder(folder); !socket.empty()) return {"-k", socket};
  return {};
}

std::vector<std::string> server_arguments(const PostgresqlPlaces& p, const ServiceData& record) {
  std::vector<std::string> argv{p.program.string(), "-D", p.data.string()};
  if (auto port = postgresql_port(record)) {
    argv.push_back("-p");
    argv.push_back(std::to_string(*port));
  }
  const std::string socket = socket_folder(p.record);
  if (socket.empty())
    log::warn(log_module::kPostgresql, "套接字路径过长，PostgreSQL 只监听 TCP: {}", quoted_path(p.record.string()));
  argv.insert(argv.end(), {"-k", socket, "-h", "127.0.0.1"});
  return argv;
}

// A start's reply: the one it ended at (a shutdown that lasts, initdb's failure), its
// error, or the success naming the leftovers it ended.
Result<ServiceDataResult> postgresql_started(Result<lifecycle::StartOutcome> started,
                                             std::optional<ServiceDataResult> stopped_at) {
  if (stopped_at) return std::move(*stopped_at);
  if (!started) return std::move(started).error();
  auto reply = started_reply();
  reply.message += started->note();
  return reply;
}

}  // namespace

std::string socket_directories_value(const fs::path& folder) {
  const std::string text = folder.string();
  if (text.empty()) return text;
  // A quoted entry keeps its commas and blanks; a quote inside is doubled.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<PostgresqlPlaces> PostgresqlService::places(const std::string& env_id, const ServiceData& record) const {
  // The names first: the install folder's own look-up does not check them.
  if (auto st = check_folder_name(env_id, "环境 ID"); !st) return std::move(st).error();
  if (auto st = check_folder_name(record.version, "版本"); !st) return std::move(st).error();
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto folder = lifecycle::record_folder(env_id, ServiceType::Postgresql, record.version);
  if (!folder) return std::move(folder).error();
  auto data = postgresql_data_path(record);
  auto server = lifecycle::ServerPlace::of(
      ServiceType::Postgresql,
      {*install, *folder, data ? fs::path(*data) : *folder / "data", {}, {}, postmaster_of_record(*folder)});
  if (!server) return std::move(server).error();
  return PostgresqlPlaces{*install, server->program(), server->data, *folder, *folder / "postgresql.log",
                          server->pid_file(), *server};
}

Result<ServiceDataResult> PostgresqlService::get_service_status(const std::string& env_id,
                                                                const ServiceData& record) const {
  if (!is_installed(record.version)) return missing_program();
  // The page polls this: one read of the record's file, no lock.
  auto stored = lifecycle::stored_record(env_id, record, ServiceType::Postgresql);
  if (!stored) return std::move(stored).error();
  auto p = places(env_id, *stored);
  if (!p) return std::move(p).error();
  const auto server = lifecycle::polled_server(p->server);
  std::string_view state = lifecycle::server_state(server);
  // It listens through its recovery; postmaster.pid says when it accepts connections.
  if (state == "running" && !postmaster_says_ready(*p)) state = "starting";
  return ServiceDataResult{true, "获取状态成功", Json{{"isRunning", server.has_value()}, {"state", state}}};
}

Result<lifecycle::ServerPlace> PostgresqlService::server_place(const std::string& env_id,
                                                              const ServiceData& record) const {
  auto p = places(env_id, record);
  if (!p) return std::move(p).error();
  return p->server;
}

Result<ServiceDataResult> PostgresqlService::start_service(const std::string& env_id, const ServiceData& record) const {
  return lifecycle::start_answer(ServiceType::Postgresql, env_id, record.version, [&]() -> Result<ServiceDataResult> {
    if (!is_installed(record.version)) return missing_program();
    if (auto named = places(env_id, record); !named) return std::move(named).error();
    // initdb and the server both refuse root, each with a text of its own.
    if (auto st = lifecycle::check_start_user(ServiceType::Postgresql); !st)
      return ServiceDataResult{false, st.error().message(), nullptr};
    return start_checked(env_id, record, [this](const PostgresqlPlaces& p, const ServiceData& stored) {
      return start_locked(p, stored);
    });
  }());
}

Result<ServiceDataResult> PostgresqlService::start_checked(const std::string& env_id, const ServiceData& record,
                                                           const StartAct& act) const {
  auto held = lifecycle::lock_stored(env_id, record, ServiceType::Postgresql);
  if (!held) return std::move(held).error();
  auto p = places(env_id, held->record);
  if (!p) return std::move(p).error();
  if (auto st = refused_data(*p); !st) return ServiceDataResult{false, "启动失败: " + st.error().message(), nullptr};
  auto refused = refused_paths(*p);
  if (!refused) return std::move(refused).error();
  if (*refused) return std::move(**refused);
  return act(*p, held->record);
}

lifecycle::Launcher PostgresqlService::launcher(const PostgresqlPlaces& p, const ServiceData& record,
                                               std::optional<ServiceDataResult>& stopped_at) const {
  // A reply the start ends at is kept for the caller; the step is stopped by an error.
  const auto stop_at = [&stopped_at](ServiceDataResult reply) {
    stopped_at = std::move(reply);
    return Error(stopped_at->message);
  };
  lifecycle::Launcher launch;
  // The data folder's server already runs: a second one would only die on its lock file.
  launch.found = [&p, stop_at](pid_t pid) -> Result<lifecycle::FoundServer> {
    bool late = false;
    auto answered = await_running_postmaster(pid, p, &late);
    if (!answered && late && run_control::process_alive(pid)) return lifecycle::FoundServer::Starting;
    if (!answered) return std::move(answered).error();
    if (!*answered) return lifecycle::FoundServer::Ended;
    if (!(*answered)->success) return stop_at(std::move(**answered));
    return lifecycle::FoundServer::Stands;
  };
  launch.ready_limit = kPostgresqlReadyLimit;
  launch.prepare = [this, &p, stop_at]() -> Status {
    if (auto st = check_foreign_postmaster(p); !st) return st;
    // A postmaster.pid naming a process that is not this folder's server (a pid reused by
    // another record's server or a client), or anything else in its place, would make
    // postgres refuse to start or wait on it.
    if (auto st = clear_postmaster_files(p); !st) return st;
    auto init = initialise_if_new(p);
    if (!init) return std::move(init).error();
    if (*init) return stop_at(std::move(**init));
    return {};
  };
  launch.launch = [&p, &record]() -> Result<lifecycle::Launched> {
    run_control::Launch spawn;
    spawn.argv = server_arguments(p, record);
    spawn.log_file = p.log_file;
    run_control::Readiness ready;
    ready.log_from = run_control::log_size(p.log_file);
    auto pid = run_control::start_detached(spawn);
    if (!pid) return std::move(pid).error();
    ready.pid_file = p.pid_file;
    ready.condition = [&] { return postmaster_accepting(*pid, p); };
    ready.timeout = kPostgresqlReadyLimit;
    ready.log_levels = lifecycle::log_levels(ServiceType::Postgresql);
    bool late = false;
    if (auto st = run_control::wait_until_ready(*pid, p.server.identity(), ready, p.log_file, &late); !st) {
      // A postmaster still recovering past the limit is left to finish it.
      if (late && run_control::is_server(*pid, p.server.identity())) return lifecycle::Launched{*pid, true};
      // Our own child, whichever folder it reached: it does not outlive the failed start.
      if (run_control::process_alive(*pid))
        (void)run_control::stop_server(*pid, p.server.program_identity(), p.server.rule().stop);
      return std::move(st).error();
    }
    return lifecycle::Launched{*pid};
  };
  return launch;
}

Result<ServiceDataResult> PostgresqlService::start_locked(const PostgresqlPlaces& p, const ServiceData& record) const {
  std::optional<ServiceDataResult> stopped_at;
  return postgresql_started(lifecycle::start_step(p.server, launcher(p, record, stopped_at)), std::move(stopped_at));
}

Result<ServiceDataResult> PostgresqlService::stop_service(const std::string& env_id, const ServiceData& record) const {
  auto held = lifecycle::lock_stored(env_id, record, ServiceType::Postgresql);
  if (!held) return std::move(held).error();
  auto p = places(env_id, held->record);
  if (!p) return std::move(p).error();
  auto note = lifecycle::stop_answer(p->server);
  if (!note) return std::move(note).error();
  return ServiceDataResult{true, "PostgreSQL 服务停止成功" + *note, nullptr};
}

Result<ServiceDataResult> PostgresqlService::restart_service(const std::string& env_id,
                                                             const ServiceData& record) const {
  if (!is_installed(record.version)) return missing_program();
  if (auto named = places(env_id, record); !named) return std::move(named).error();
  if (::geteuid() == 0) return start_service(env_id, record);
  const auto stop_then_start = [this](const PostgresqlPlaces& p, const ServiceData& stored) -> Result<ServiceDataResult> {
    std::optional<ServiceDataResult> stopped_at;
    auto restarted = lifecycle::restart_step(p.server, launcher(p, stored, stopped_at));
    if (restarted.refusal) return std::move(*restarted.refusal);
    if (restarted.stop_failure) return std::move(*restarted.stop_failure);
    return postgresql_started(std::move(*restarted.start), std::move(stopped_at));
  };
  return lifecycle::start_answer(ServiceType::Postgresql, env_id, record.version,
                                 start_checked(env_id, record, stop_then_start));
}

}  // namespace quoma
