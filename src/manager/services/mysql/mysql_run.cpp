// Run control of a record's server: status, start, stop and restart through the servers'
// policy (server_policy.hpp) under the record's lock; what is MySQL's own here is how its
// server starts (my.cnf, the socket that greets) and what it needs first (an
// initialisation, the way cleared for its files).
#include <signal.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/my_cnf_options.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/mysql/mysql_socket.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/root_needs.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_policy.hpp"
#include "manager/services/server_start.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// A crash recovery or an upgrade may take long; a start waits this long, then leaves the
// server to it.
constexpr std::chrono::milliseconds kMysqlReadyLimit = std::chrono::seconds(120);

// The user my.cnf has mysqld switch to when started as root.
std::optional<std::string> cnf_user(const MysqlEngine& engine, const fs::path& config) {
  auto text = read_my_cnf(config);
  if (!text) return std::nullopt;
  return read_server_options(*text, engine.server_groups).user;
}

CommandResponse mysql_started(const MysqlEngine& engine, const Result<lifecycle::StartOutcome>& started) {
  if (!started) return CommandResponse::fail("启动失败: " + started.error().message());
  return CommandResponse::ok(fmt::format("{} 启动命令已发送", engine.display) + started->note());
}

}  // namespace

Result<MysqlService::Located> MysqlService::locate(const std::string& environment_id,
                                                   const std::string& version) const {
  auto install = get_install_path(version);
  if (!install) return std::move(install).error();
  auto folder = lifecycle::record_folder(environment_id, service_type(), version);
  if (!folder) return std::move(folder).error();
  MysqlDataFolder data{*folder};
  // Its own my.cnf tells the record's server from another record's of the same version.
  auto place = lifecycle::ServerPlace::of(service_type(), {*install, data.root, {}, data.config()});
  if (!place) return std::move(place).error();
  return Located{*install, data, std::move(*place)};
}

Status MysqlService::check_paths(const Located& at, const ServiceData& record, root_limits::Use use) const {
  const auto type = service_type_from_string(engine_.type);
  if (!type) return {};
  auto paths = root_needs::server_paths(*type, root_needs::current_root(), at.install, at.folder.root);
  const fs::path data = use == root_limits::Use::Initialise ? init_options(at, record).data : effective_at(at, record).data;
  if (!data.empty() && !same_path(data, at.folder.data())) paths.data = data;
  return root_limits::check(*type, paths, use);
}

root_limits::Use MysqlService::start_use(const Located& at) const {
  return initialised_at(at) ? root_limits::Use::Run : root_limits::Use::Initialise;
}

Result<lifecycle::Launched> MysqlService::start_server(const Located& at, const fs::path& log) const {
  auto socket = mysql_socket::prepare(engine_.type, at.folder.root, mysql_socket::Use::Server);
  if (!socket) return std::move(socket).error();
  run_control::Launch launch;
  // The option file must come first: the server reads no other then. The socket given
  // after it wins over my.cnf's, whose path may be too long for one.
  launch.argv = {at.place.program().string(), std::string(at.place.rule().config_option) + at.folder.config().string(),
                 "--socket=" + socket->string()};
  // The error log my.cnf names, whose folder this creates when it went missing.
  launch.log_file = log;
  launch.cwd = at.folder.root;
  const auto log_from = run_control::log_size(launch.log_file);
  auto pid = run_control::start_detached(launch);
  if (!pid) return std::move(pid).error();
  // Where my.cnf's socket was: the user's own client finds the server there.
  mysql_socket::lay_link(at.folder.socket(), *socket);
  run_control::Readiness ready;
  ready.unix_socket = *socket;
  ready.unix_socket_greets = true;
  ready.log_from = log_from;
  ready.log_levels = lifecycle::log_levels(service_type());
  ready.pid_file = at.place.pid_file();
  ready.timeout = kMysqlReadyLimit;
  bool late = false;
  if (auto st = run_control::wait_until_ready(*pid, at.place.identity(), ready, launch.log_file, &late); !st) {
    // A server still at its recovery past the limit is left to finish it.
    if (late && run_control::is_server(*pid, at.place.identity())) return lifecycle::Launched{*pid, true};
    // What this start began does not stay behind its failure.
    if (run_control::process_alive(*pid)) (void)run_control::stop_server(*pid, at.place.identity(), at.place.rule().stop);
    return std::move(st).error();
  }
  return lifecycle::Launched{*pid};
}

Status MysqlService::clear_server_files(const Located& at, const fs::path& error_log) const {
  using run_control::Written;
  const fs::path& f = at.folder.root;
  if (auto st = run_control::clear_way(f, at.place.pid_file(), Written::PidFile); !st) return st;
  if (auto st = run_control::clear_way(f, at.folder.socket(), Written::Socket); !st) return st;
  return run_control::clear_way(f, error_log, Written::Log);
}

Result<lifecycle::ServerPlace> MysqlService::server_place(const std::string& environment_id,
                                                         const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  return at->place;
}

Result<CommandResponse> MysqlService::get_service_status(const std::string& environment_id,
                                                         const ServiceData& record) const {
  // The page polls this: one read of the record's file, no lock.
  auto stored = lifecycle::stored_record(environment_id, record, service_type());
  if (!stored) return std::move(stored).error();
  auto at = locate(environment_id, stored->version);
  if (!at) return std::move(at).error();
  const auto server = lifecycle::polled_server(at->place);
  return CommandResponse::ok("获取状态成功",
                             Json{{"isRunning", server.has_value()}, {"state", lifecycle::server_state(server)}});
}

lifecycle::Launcher MysqlService::launcher(const Located& at, const ServiceData& record) const {
  lifecycle::Launcher launch;
  launch.prepare = [this, &at, &record]() -> Status {
    if (!initialised_at(at)) {
      log::info(engine_.type, "{} 数据目录未初始化，按服务的设置初始化: {}", engine_.display,
                quoted_path(at.folder.root.string()));
      if (auto st = initialise_anew(at, init_options(at, record)); !st) return st;
    }
    return clear_server_files(at, effective_at(at, record).error_log);
  };
  // The error log my.cnf names once the folder is initialised.
  launch.launch = [this, &at, &record] { return start_server(at, effective_at(at, record).error_log); };
  launch.ready_limit = kMysqlReadyLimit;
  return launch;
}

Result<CommandResponse> MysqlService::start_checked(const std::string& environment_id, const ServiceData& record,
                                                    std::string_view words, const StartAct& act) const {
  return lifecycle::start_answer(service_type(), environment_id, record.version, [&]() -> Result<CommandResponse> {
    auto at = locate(environment_id, record.version);
    if (!at) return std::move(at).error();
    if (!path_exists(at->place.program())) return CommandResponse::fail("mysqld 可执行文件不存在");
    auto held = lifecycle::lock_stored(environment_id, record, service_type());
    const auto refused = [&](const Error& why) { return CommandResponse::fail(std::string(words) + why.message()); };
    if (!held) return refused(held.error());
    // Only an initialisation makes a database: an initialised record's folder gone missing
    // (a disk not mounted) refuses before anything is made or written.
    if (auto st = mysql_start_state(engine_, at->folder).refusal(at->folder); !st) return refused(st.error());
    if (auto st = check_paths(*at, held->record, start_use(*at)); !st) return refused(st.error());
    // Before a restart's stop too: the old server would go and no new one come.
    if (auto st = check_start_user(*at); !st) return refused(st.error());
    return act(*at, held->record);
  }());
}

Result<CommandResponse> MysqlService::start_service(const std::string& environment_id,
                                                    const ServiceData& record) const {
  return start_checked(environment_id, record, "启动失败: ", [this](const Located& at, const ServiceData& stored) {
    return mysql_started(engine_, lifecycle::start_step(at.place, launcher(at, stored)));
  });
}

Result<CommandResponse> MysqlService::stop_service(const std::string& environment_id,
                                                   const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  auto held = lifecycle::lock_stored(environment_id, record, service_type());
  if (!held) return CommandResponse::fail("停止失败: " + held.error().message());
  auto note = lifecycle::stop_answer(at->place);
  if (!note) return CommandResponse::fail("停止失败: " + note.error().message());
  return CommandResponse::ok(fmt::format("停止 {} 成功{}", engine_.display, *note));
}

Result<CommandResponse> MysqlService::restart_service(const std::string& environment_id,
                                                      const ServiceData& record) const {
  return start_checked(environment_id, record, "重启失败: ", [this](const Located& at, const ServiceData& stored) {
    auto restarted = lifecycle::restart_step(at.place, launcher(at, stored));
    if (restarted.refusal) return CommandResponse::fail("重启失败: " + restarted.refusal->message());
    if (restarted.stop_failure) return CommandResponse::fail("停止失败: " + restarted.stop_failure->message());
    return mysql_started(engine_, std::move(*restarted.start));
  });
}

Status MysqlService::check_start_user(const Located& at) const {
  // Before the initialisation (which writes the record's my.cnf) no my.cnf is read or named.
  if (!initialised_at(at) || !path_exists(at.folder.config())) return lifecycle::check_start_user(service_type());
  return lifecycle::check_start_user(service_type(), at.folder.config(), cnf_user(engine_, at.folder.config()));
}

}  // namespace quoma
