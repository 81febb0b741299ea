// Run control of one Nginx record: start (nginx backgrounds itself), stop, reload and
// status, all through run control and the master found again by nginx_master.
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
#include "manager/services/nginx/nginx_master.hpp"
#include "manager/services/nginx/nginx_service.hpp"
#include "manager/services/server_lifecycle.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 60s;       // the foreground run: config check, binding, fork
constexpr auto kMasterReadyLimit = 20s;  // the daemon until it runs as master

Error prefixed(std::string_view prefix, const Error& error) {
  return Error(fmt::format("{}: {}", prefix, error.message()));
}

// The record's folder envs/{env}/nginx/{version}: the server starts and works there.
Result<fs::path> record_folder_of(const std::string& environment_id, const std::string& version) {
  if (auto st = check_folder_name(environment_id, "环境 ID"); !st) return std::move(st).error();
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto envs = service_neighbours().envs_folder();
  if (!envs) return std::move(envs).error();
  return *envs / environment_id / "nginx" / version;
}

// The server of a record whose program exists; the configuration is the record's
// NGINX_CONF (even empty), else the one make install left in the install folder.
nginx_master::Server server_of(const fs::path& install, const ServiceData& record, const fs::path& folder) {
  auto conf = nginx_conf_of(record);
  return {install, conf ? fs::path(*conf) : install / "conf" / "nginx.conf", folder};
}

// Ends what a master killed without its workers left behind (they keep the ports).
void end_orphans(const nginx_master::Server& server) {
  for (pid_t pid : nginx_master::orphans(server)) {
    log::warn(log_module::kNginx, "结束失去主进程的 Nginx 进程 {}", pid);
    (void)run_control::stop_server(pid, server.identity(), lifecycle::stop_options(ServiceType::Nginx));
  }
}

// The last lines the failed master left: its error log from where this start began
// (earlier runs' lines are not this start's reason), else the start log.
std::string master_log_tail(const nginx_conf::MasterFiles& files, std::uintmax_t error_log_from,
                            const fs::path& start_log_file) {
  std::string tail = files.error_log ? run_control::log_tail(*files.error_log, 10, error_log_from) : std::string();
  return tail.empty() ? run_control::log_tail(start_log_file, 10) : tail;
}

// Empties the start log, so that it holds this start's output only.
Status truncate_start_log(const fs::path& log_file) {
  std::error_code ec;
  fs::create_directories(log_file.parent_path(), ec);
  UniqueFd fd(::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return system_error("打开日志文件失败 " + quoted_path(log_file.string()), errno);
  return {};
}

// Checks shared by stop and reload: the program and the configuration file exist.
Result<nginx_master::Server> existing_server(const NginxService& service, const std::string& environment_id,
                                             const ServiceData& record) {
  auto install = service.get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto folder = record_folder_of(environment_id, record.version);
  if (!folder) return std::move(folder).error();
  auto server = server_of(*install, record, *folder);
  if (!path_exists(server.program())) return Error("Nginx 可执行文件不存在: " + quoted_path(server.program().string()));
  if (!path_exists(server.conf)) return Error("Nginx 配置文件不存在: " + server.conf.string());
  return server;
}

Result<pid_t> running_master(const nginx_master::Server& server) {
  if (auto pid = nginx_master::find_master(server)) return *pid;
  return Error(fmt::format("没有找到使用配置文件 {} 运行的 Nginx 主进程", server.conf.string()));
}

}  // namespace

Result<NginxStartReply> NginxService::start_service(const std::string& environment_id, const ServiceData& record) const {
  log::info(log_module::kNginx, "启动 Nginx 服务");
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto folder = record_folder_of(environment_id, record.version);
  if (!folder) return std::move(folder).error();
  log::info(log_module::kNginx, "安装路径: {}", quoted_path(install->string()));
  const auto server = server_of(*install, record, *folder);
  log::info(log_module::kNginx, "Nginx 可执行文件路径: {}", quoted_path(server.program().string()));
  if (!path_exists(server.program())) {
    log::error(log_module::kNginx, "Nginx 可执行文件不存在: {}", quoted_path(server.program().string()));
    return NginxStartReply{false, "Nginx 可执行文件不存在", nullptr};
  }
  if (!path_exists(server.conf)) {
    log::error(log_module::kNginx, "Nginx 配置文件不存在: {}", quoted_path(server.conf.string()));
    return NginxStartReply{false, "Nginx 配置文件不存在: " + server.conf.string(), nullptr};
  }
  auto lock = lifecycle::lock_record(*folder);
  if (!lock) return std::move(lock).error();
  OrderedJson data;
  data["configPath"] = server.conf.string();
  if (nginx_master::find_master(server)) return NginxStartReply{true, "Nginx 启动成功", std::move(data)};
  end_orphans(server);
  const fs::path log_file = *folder / "nginx-start.log";
  if (auto st = truncate_start_log(log_file); !st) return std::move(st).error();
  const auto files = nginx_conf::master_files(server.conf, server.prefix);
  const auto error_log_from = files.error_log ? run_control::log_size(*files.error_log) : 0;
  run_control::Launch launch;
  launch.argv = server.start_arguments();
  launch.log_file = log_file;
  launch.cwd = *folder;
  if (auto st = run_control::run_daemonizing(launch, kStartLimit); !st) {
    std::string said = run_control::log_tail(log_file);
    return Error("启动 Nginx 失败: " + (said.empty() ? st.error().message() : said));
  }
  auto pid = nginx_master::find_started(server);
  if (!pid)
    return Error("启动 Nginx 失败: Nginx 主进程启动后立即退出: " + master_log_tail(files, error_log_from, log_file));
  run_control::Readiness ready;
  ready.condition = [&] { return nginx_master::is_master_of(*pid, server.conf); };
  ready.timeout = kMasterReadyLimit;
  ready.log_from = error_log_from;
  if (auto st = run_control::wait_until_ready(*pid, server.identity(), ready, files.error_log.value_or(log_file)); !st) {
    // What this start began does not stay behind its failure.
    if (run_control::process_alive(*pid))
      (void)run_control::stop_server(*pid, server.identity(), lifecycle::stop_options(ServiceType::Nginx));
    return Error("启动 Nginx 失败: " + st.error().message());
  }
  log::info(log_module::kNginx, "Nginx 服务启动成功");
  return NginxStartReply{true, "Nginx 启动成功", std::move(data)};
}

Result<std::string> NginxService::stop_service(const std::string& environment_id, const ServiceData& record) const {
  log::info(log_module::kNginx, "停止 Nginx 服务");
  auto server = existing_server(*this, environment_id, record);
  if (!server) return std::move(server).error();
  auto lock = lifecycle::lock_record(server->record);
  if (!lock) return prefixed("停止 Nginx 失败", lock.error());
  auto pid = running_master(*server);
  if (!pid) {
    // Workers whose master was killed still hold the ports: they are this record's server.
    auto left = nginx_master::orphans(*server);
    if (left.empty()) return prefixed("停止 Nginx 失败", pid.error());
    end_orphans(*server);
    return std::string(lifecycle::stop_note(run_control::StopResult::Killed));
  }
  // SIGTERM is nginx's fast shutdown: the master ends its workers before it exits.
  auto stopped = run_control::stop_server(*pid, server->identity(), lifecycle::stop_options(ServiceType::Nginx));
  if (!stopped) return prefixed("停止 Nginx 失败", stopped.error());
  log::info(log_module::kNginx, "Nginx 服务停止成功");
  return lifecycle::stop_note(*stopped);
}

Status NginxService::restart_service(const std::string& environment_id, const ServiceData& record) const {
  log::info(log_module::kNginx, "重启 Nginx 服务");
  auto server = existing_server(*this, environment_id, record);
  if (!server) return std::move(server).error();
  auto lock = lifecycle::lock_record(server->record);
  if (!lock) return prefixed("重启 Nginx 失败", lock.error());
  auto pid = running_master(*server);
  if (!pid) return prefixed("重启 Nginx 失败", pid.error());
  // A master refuses a broken configuration only in its error log and keeps the old
  // one; test it first so the refusal reaches the reply.
  ProcessOptions test;
  test.argv = server->start_arguments();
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

Result<std::optional<pid_t>> NginxService::running_server(const std::string& environment_id,
                                                          const ServiceData& record) const {
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto folder = record_folder_of(environment_id, record.version);
  if (!folder) return std::move(folder).error();
  return nginx_master::find_server(server_of(*install, record, *folder));
}

ServiceStatus NginxService::get_service_status(const std::string& environment_id, const ServiceData& record) const {
  if (!nginx_conf_of(record)) return ServiceStatus::Unknown;
  auto pid = running_server(environment_id, record);
  if (!pid) {
    log::warn(log_module::kNginx, "检查 Nginx 服务状态失败: {}", pid.error().message());
    return ServiceStatus::Unknown;
  }
  return *pid ? ServiceStatus::Running : ServiceStatus::Stopped;
}

}  // namespace quoma
