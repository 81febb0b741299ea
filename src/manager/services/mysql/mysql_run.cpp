// Run control of a record's server: status, start, stop and restart, all through the
// shared run-control module and the record's own pid file.
#include <signal.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/mysql/mysql_internal.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace mysql_detail {

const run_control::StopOptions kServerStop{SIGTERM, std::chrono::seconds(60)};

}  // namespace mysql_detail

using mysql_detail::kServerStop;

Result<pid_t> MysqlService::start_server(const Located& at) const {
  run_control::Launch launch;
  // The option file must come first: the server reads no other then.
  launch.argv = {at.identity.program.string(), "--defaults-file=" + at.folder.config().string()};
  launch.log_file = at.folder.error_log();
  launch.cwd = at.folder.root;
  const auto log_from = run_control::log_size(launch.log_file);
  auto pid = run_control::start_detached(launch);
  if (!pid) return pid;
  run_control::Readiness ready;
  ready.unix_socket = at.folder.socket();
  ready.unix_socket_greets = true;
  ready.log_from = log_from;
  ready.pid_file = at.folder.pid_file();
  ready.timeout = std::chrono::seconds(120);
  if (auto st = run_control::wait_until_ready(*pid, at.identity, ready, launch.log_file); !st) {
    if (run_control::process_alive(*pid)) (void)run_control::stop_server(*pid, at.identity, kServerStop);
    return std::move(st).error();
  }
  return *pid;
}

Result<CommandResponse> MysqlService::get_service_status(const std::string& environment_id,
                                                         const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  const bool running = run_control::find_server(at->folder.pid_file(), at->identity).has_value();
  return CommandResponse::ok("获取状态成功", Json{{"isRunning", running}});
}

std::optional<pid_t> MysqlService::running_server_pid(const std::string& environment_id,
                                                     const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::nullopt;
  return run_control::find_server(at->folder.pid_file(), at->identity);
}

Result<CommandResponse> MysqlService::start_service(const std::string& environment_id,
                                                    const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  if (!path_exists(at->identity.program)) return CommandResponse::fail("mysqld 可执行文件不存在");
  const std::string started = fmt::format("{} 启动命令已发送", engine_.display);
  if (auto pid = run_control::find_server(at->folder.pid_file(), at->identity)) {
    log::info(engine_.type, "{} {} 已在运行 (pid {})", engine_.display, record.version, *pid);
    return CommandResponse::ok(started);
  }
  auto initialised = is_initialized(environment_id, record);
  if (!initialised) return std::move(initialised).error();
  if (!*initialised) {
    log::info(engine_.type, "{} 数据目录未初始化，使用默认设置初始化: {}", engine_.display,
              quoted_path(at->folder.root.string()));
    if (auto st = initialise_folder(*at, MysqlInitOptions{}); !st)
      return CommandResponse::fail("启动失败: " + st.error().message());
  }
  auto pid = start_server(*at);
  if (!pid) return CommandResponse::fail("启动失败: " + pid.error().message());
  log::info(engine_.type, "{} {} 已就绪 (pid {})", engine_.display, record.version, *pid);
  return CommandResponse::ok(started);
}

Result<CommandResponse> MysqlService::stop_service(const std::string& environment_id,
                                                   const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  auto pid = run_control::find_server(at->folder.pid_file(), at->identity);
  if (!pid) return CommandResponse::fail(fmt::format("停止失败: {} 服务未运行", engine_.display));
  auto stopped = run_control::stop_server(*pid, at->identity, kServerStop);
  if (!stopped) return CommandResponse::fail("停止失败: " + stopped.error().message());
  log::info(engine_.type, "{} {} 已停止 (pid {})", engine_.display, record.version, *pid);
  return CommandResponse::ok(fmt::format("停止 {} 成功", engine_.display));
}

Result<CommandResponse> MysqlService::restart_service(const std::string& environment_id,
                                                      const ServiceData& record) const {
  // The stop waits for the old server to end, so the new one never meets its files.
  (void)stop_service(environment_id, record);
  return start_service(environment_id, record);
}

}  // namespace quoma
