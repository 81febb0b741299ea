// Run control of a record's server: status, start, stop and restart, all through the
// shared run-control module, the record's own pid file and the record's lifecycle lock.
#include <signal.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/mysql/mysql_internal.hpp"
#include "manager/services/server_lifecycle.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace mysql_detail {

const run_control::StopOptions kServerStop = lifecycle::stop_options(ServiceType::Mysql);

}  // namespace mysql_detail

using mysql_detail::kServerStop;

Result<pid_t> MysqlService::start_server(const Located& at, const fs::path& log) const {
  run_control::Launch launch;
  // The option file must come first: the server reads no other then.
  launch.argv = {at.identity.program.string(), "--defaults-file=" + at.folder.config().string()};
  // The error log my.cnf names, whose folder this creates when it went missing.
  launch.log_file = log;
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
    // What this start began does not stay behind its failure.
    if (run_control::process_alive(*pid)) (void)run_control::stop_server(*pid, at.identity, kServerStop);
    return std::move(st).error();
  }
  return *pid;
}

Result<std::optional<pid_t>> MysqlService::running_server(const std::string& environment_id,
                                                          const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  return run_control::find_server(at->folder.pid_file(), at->identity);
}

Result<CommandResponse> MysqlService::get_service_status(const std::string& environment_id,
                                                         const ServiceData& record) const {
  auto pid = running_server(environment_id, record);
  if (!pid) return std::move(pid).error();
  return CommandResponse::ok("获取状态成功", Json{{"isRunning", pid->has_value()}});
}

Status MysqlService::initialise_anew(const Located& at, const MysqlInitOptions& options) const {
  if (lifecycle::half_initialised(at.folder.root)) {
    log::warn(engine_.type, "{} 数据目录的上次初始化没有完成，清理后重新初始化: {}", engine_.display,
              quoted_path(at.folder.root.string()));
    if (auto st = empty_record_data(at); !st) return st;
  }
  return initialise_folder(at, options);
}

CommandResponse MysqlService::start_locked(const Located& at, const ServiceData& record) const {
  const std::string started = fmt::format("{} 启动命令已发送", engine_.display);
  if (auto pid = run_control::find_server(at.folder.pid_file(), at.identity)) {
    log::info(engine_.type, "{} {} 已在运行 (pid {})", engine_.display, record.version, *pid);
    return CommandResponse::ok(started);
  }
  if (!initialised_at(at)) {
    log::info(engine_.type, "{} 数据目录未初始化，按服务的设置初始化: {}", engine_.display,
              quoted_path(at.folder.root.string()));
    if (auto st = initialise_anew(at, init_options(at, record)); !st)
      return CommandResponse::fail("启动失败: " + st.error().message());
  }
  auto pid = start_server(at, effective_at(at, record).error_log);
  if (!pid) return CommandResponse::fail("启动失败: " + pid.error().message());
  log::info(engine_.type, "{} {} 已就绪 (pid {})", engine_.display, record.version, *pid);
  return CommandResponse::ok(started);
}

CommandResponse MysqlService::stop_locked(const Located& at, const ServiceData& record) const {
  auto pid = run_control::find_server(at.folder.pid_file(), at.identity);
  if (!pid) return CommandResponse::fail(fmt::format("停止失败: {} 服务未运行", engine_.display));
  auto stopped = run_control::stop_server(*pid, at.identity, kServerStop);
  if (!stopped) return CommandResponse::fail("停止失败: " + stopped.error().message());
  log::info(engine_.type, "{} {} 已停止 (pid {})", engine_.display, record.version, *pid);
  return CommandResponse::ok(fmt::format("停止 {} 成功{}", engine_.display, lifecycle::stop_note(*stopped)));
}

Result<CommandResponse> MysqlService::start_service(const std::string& environment_id,
                                                    const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  if (!path_exists(at->identity.program)) return CommandResponse::fail("mysqld 可执行文件不存在");
  auto lock = lifecycle::lock_record(at->folder.root);
  if (!lock) return CommandResponse::fail("启动失败: " + lock.error().message());
  return start_locked(*at, record);
}

Result<CommandResponse> MysqlService::stop_service(const std::string& environment_id,
                                                   const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  auto lock = lifecycle::lock_record(at->folder.root);
  if (!lock) return CommandResponse::fail("停止失败: " + lock.error().message());
  return stop_locked(*at, record);
}

Result<CommandResponse> MysqlService::restart_service(const std::string& environment_id,
                                                      const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  if (!path_exists(at->identity.program)) return CommandResponse::fail("mysqld 可执行文件不存在");
  auto lock = lifecycle::lock_record(at->folder.root);
  if (!lock) return CommandResponse::fail("重启失败: " + lock.error().message());
  // A stop that failed leaves the old server: starting would only report it as running.
  if (run_control::find_server(at->folder.pid_file(), at->identity)) {
    auto stopped = stop_locked(*at, record);
    if (!stopped.success) return stopped;
  }
  return start_locked(*at, record);
}

}  // namespace quoma
