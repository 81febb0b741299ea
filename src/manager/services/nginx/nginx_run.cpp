// Run control of one Nginx record: start, stop and status through the servers' policy
// (server_policy.hpp), and the reload; the master is found again by its identity rule
// (server_identity.hpp: its pid file, else its title). What is nginx's own here: the run
// that puts its master in the background, the master's title as its readiness.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/nginx/nginx_conf.hpp"
#include "manager/services/nginx/nginx.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_policy.hpp"
#include "manager/services/server_start.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 60s;       // the foreground run: config check, binding, fork
constexpr auto kMasterReadyLimit = 20s;  // the daemon until it runs as master

Error prefixed(std::string_view prefix, const Error& error) {
  return Error(fmt::format("{}: {}", prefix, error.message()));
}

// The record's server: the configuration is the record's NGINX_CONF (even empty), else
// the one make install left in the install folder; the pid file is the one it names,
// read only where the version's program exists (a status poll of a version that is gone
// reads nothing).
Result<lifecycle::ServerPlace> server_of(const fs::path& install, const ServiceData& record, const fs::path& folder) {
  auto conf = nginx_conf_of(record);
  const fs::path config = conf ? fs::path(*conf) : install / "conf" / "nginx.conf";
  auto place = lifecycle::ServerPlace::of(ServiceType::Nginx, {install, folder, {}, config});
  std::error_code ec;
  if (place && fs::exists(place->program(), ec))
    place->named_pid_file = nginx_conf::master_files(place->config, install).pid_file;
  return place;
}

// The argument vector that starts it: -p <prefix>/ -c <conf>.
std::vector<std::string> start_arguments(const lifecycle::ServerPlace& server) {
  std::string p = server.install.string();
  if (p.empty() || p.back() != '/') p += '/';
  return {server.program().string(), "-p", p, "-c", server.config.string()};
}

// The process that start_arguments left in the background: the master, or the daemon
// before it has set its title. None when it has already ended.
std::optional<pid_t> find_started(const lifecycle::ServerPlace& server) {
  const auto identity = server.identity();
  const auto argv = start_arguments(server);
  for (pid_t pid : run_control::own_processes()) {
    if (!lifecycle::shows_master_title(pid, server) && run_control::process_arguments(pid) != argv) continue;
    if (run_control::is_server(pid, identity)) return pid;
  }
  return std::nullopt;
}

// Why the failed master ended, as it said: its error log from where this start began
// (earlier runs' lines are not this start's reason), else the start log; the lines marked
// [emerg] and the like, else the last ones.
std::string master_log_tail(const nginx_conf::MasterFiles& files, std::uintmax_t error_log_from,
                            const fs::path& start_log_file) {
  const auto levels = lifecycle::log_levels(ServiceType::Nginx);
  std::string tail = files.error_log ? run_control::log_reason(*files.error_log, levels, error_log_from) : std::string();
  return tail.empty() ? run_control::log_reason(start_log_file, levels) : tail;
}

// Empties the start log, so that it holds this start's output only.
Status truncate_start_log(const fs::path& log_file) {
  std::error_code ec;
  fs::create_directories(log_file.parent_path(), ec);
  // Never a user's file through a link in its place.
  if (auto st = run_control::clear_way(log_file.parent_path(), log_file, run_control::Written::Log); !st) return st;
  UniqueFd fd(::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.valid()) return system_error("打开日志文件失败 " + quoted_path(log_file.string()), errno);
  return {};
}

// Checks shared by stop and reload: the program and the configuration file exist.
Result<lifecycle::ServerPlace> existing_server(const NginxService& service, const std::string& environment_id,
                                             const ServiceData& record) {
  auto install = service.get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto folder = lifecycle::record_folder(environment_id, ServiceType::Nginx, record.version);
  if (!folder) return std::move(folder).error();
  auto server = server_of(*install, record, *folder);
  if (!server) return server;
  if (!path_exists(server->program()))
    return Error("Nginx 可执行文件不存在: " + quoted_path(server->program().string()));
  if (!path_exists(server->config)) return Error("Nginx 配置文件不存在: " + server->config.string());
  return server;
}

// The start's own parts: the start log emptied, the run that puts the master in the
// background, the master found and waited for until it shows its title.
lifecycle::Launcher nginx_launcher(const lifecycle::ServerPlace& server, const fs::path& folder) {
  lifecycle::Launcher launch;
  const fs::path log_file = folder / "nginx-start.log";
  launch.prepare = [log_file] { return truncate_start_log(log_file); };
  launch.launch = [&server, &folder, log_file]() -> Result<lifecycle::Launched> {
    const auto files = nginx_conf::master_files(server.config, server.install);
    const auto error_log_from = files.error_log ? run_control::log_size(*files.error_log) : 0;
    run_control::Launch run;
    run.argv = start_arguments(server);
    run.log_file = log_file;
    run.cwd = folder;
    if (auto st = run_control::run_daemonizing(run, kStartLimit); !st) {
      std::string said = run_control::log_reason(log_file, lifecycle::log_levels(ServiceType::Nginx));
      return Error("启动 Nginx 失败: " + (said.empty() ? st.error().message() : said));
    }
    auto pid = find_started(server);
    if (!pid)
      return Error("启动 Nginx 失败: Nginx 主进程启动后立即退出: " + master_log_tail(files, error_log_from, log_file));
    run_control::Readiness ready;
    ready.condition = [&] { return lifecycle::shows_master_title(*pid, server); };
    ready.timeout = kMasterReadyLimit;
    ready.log_from = error_log_from;
    ready.log_levels = lifecycle::log_levels(ServiceType::Nginx);
    if (auto st = run_control::wait_until_ready(*pid, server.identity(), ready, files.error_log.value_or(log_file)); !st) {
      // What this start began does not stay behind its failure.
      if (run_control::process_alive(*pid))
        (void)run_control::stop_server(*pid, server.identity(), server.rule().stop);
      return Error("启动 Nginx 失败: " + st.error().message());
    }
    return lifecycle::Launched{*pid};
  };
  return launch;
}

}  // namespace

Result<NginxReply> NginxService::start_service(const std::string& environment_id, const ServiceData& caller) const {
  return lifecycle::start_answer(ServiceType::Nginx, environment_id, caller.version,
                                 start_stored(environment_id, caller));
}

Result<NginxReply> NginxService::start_stored(const std::string& environment_id, const ServiceData& caller) const {
  log::info(log_module::kNginx, "启动 Nginx 服务");
  auto install = get_install_path(caller.version);
  if (!install) return std::move(install).error();
  auto folder = lifecycle::record_folder(environment_id, ServiceType::Nginx, caller.version);
  if (!folder) return std::move(folder).error();
  // The stored record names the configuration; a record that is not stored starts nothing.
  auto held = lifecycle::lock_stored(environment_id, caller, ServiceType::Nginx);
  if (!held) return std::move(held).error();
  const ServiceData& record = held->record;
  log::info(log_module::kNginx, "安装路径: {}", quoted_path(install->string()));
  const auto placed = server_of(*install, record, *folder);
  if (!placed) return placed.error();
  const lifecycle::ServerPlace& server = *placed;
  log::info(log_module::kNginx, "Nginx 可执行文件路径: {}", quoted_path(server.program().string()));
  if (!path_exists(server.program())) {
    log::error(log_module::kNginx, "Nginx 可执行文件不存在: {}", quoted_path(server.program().string()));
    return NginxReply{false, "Nginx 可执行文件不存在", nullptr};
  }
  if (!path_exists(server.config)) {
    log::error(log_module::kNginx, "Nginx 配置文件不存在: {}", quoted_path(server.config.string()));
    return NginxReply{false, "Nginx 配置文件不存在: " + server.config.string(), nullptr};
  }
  OrderedJson data;
  data["configPath"] = server.config.string();
  auto started = lifecycle::start_step(server, nginx_launcher(server, *folder));
  if (!started) return std::move(started).error();
  if (!started->was_running) log::info(log_module::kNginx, "Nginx 服务启动成功");
  return NginxReply{true, "Nginx 启动成功", std::move(data), started->note()};
}

Result<std::string> NginxService::stop_service(const std::string& environment_id, const ServiceData& caller) const {
  log::info(log_module::kNginx, "停止 Nginx 服务");
  auto held = lifecycle::lock_stored(environment_id, caller, ServiceType::Nginx);
  if (!held) return prefixed("停止 Nginx 失败", held.error());
  auto server = existing_server(*this, environment_id, held->record);
  if (!server) return std::move(server).error();
  // SIGTERM is nginx's fast shutdown: the master ends its workers before it exits;
  // workers whose master was killed still hold the ports, and are ended as its server.
  auto note = lifecycle::stop_answer(*server);
  if (!note) return prefixed("停止 Nginx 失败", note.error());
  log::info(log_module::kNginx, "Nginx 服务停止成功");
  return note;
}

Status NginxService::restart_service(const std::string& environment_id, const ServiceData& caller) const {
  log::info(log_module::kNginx, "重启 Nginx 服务");
  auto held = lifecycle::lock_stored(environment_id, caller, ServiceType::Nginx);
  if (!held) return prefixed("重启 Nginx 失败", held.error());
  auto server = existing_server(*this, environment_id, held->record);
  if (!server) return std::move(server).error();
  // A reload needs a running master: nginx's own refusal when none runs.
  auto pid = lifecycle::server_to_act_on(*server);
  if (!pid) return Error("重启 Nginx 失败: " + lifecycle::nothing_running(*server));
  // A master refuses a broken configuration only in its error log and keeps the old
  // one; test it first so the refusal reaches the reply.
  ProcessOptions test;
  test.argv = start_arguments(*server);
  test.argv.insert(test.argv.begin() + 1, {"-t", "-q"});
  test.timeout = kStartLimit;
  auto tested = run_process(test);
  if (!tested) return prefixed("重启 Nginx 失败", tested.error());
  if (!tested->success()) {
    std::string said = tested->err.empty() ? tested->out : tested->err;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return Error("重启 Nginx 失败: " + said);
  }
  if (auto st = run_control::signal_server(*pid, server->identity(), SIGHUP); !st)
    return prefixed("重启 Nginx 失败", st.error());
  log::info(log_module::kNginx, "Nginx 服务重启成功");
  return {};
}

Result<lifecycle::ServerPlace> NginxService::server_place(const std::string& environment_id,
                                                         const ServiceData& record) const {
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto folder = lifecycle::record_folder(environment_id, ServiceType::Nginx, record.version);
  if (!folder) return std::move(folder).error();
  return server_of(*install, record, *folder);
}

ServiceStatus NginxService::get_service_status(const std::string& environment_id, const ServiceData& caller) const {
  // The page polls this: one read of the record's file, no lock. Not stored: unknown.
  auto stored = lifecycle::stored_record(environment_id, caller, ServiceType::Nginx);
  if (!stored) {
    log::debug(log_module::kNginx, "检查 Nginx 服务状态失败: {}", stored.error().message());
    return ServiceStatus::Unknown;
  }
  const ServiceData& record = *stored;
  if (!nginx_conf_of(record)) return ServiceStatus::Unknown;
  auto server = server_place(environment_id, record);
  if (!server) {
    log::warn(log_module::kNginx, "检查 Nginx 服务状态失败: {}", server.error().message());
    return ServiceStatus::Unknown;
  }
  return lifecycle::polled_server(*server) ? ServiceStatus::Running : ServiceStatus::Stopped;
}

}  // namespace quoma
