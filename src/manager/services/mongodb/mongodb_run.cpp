// Run control of a record's server: start with its configuration file, stop, restart and
// status through the servers' policy (server_policy.hpp). A started server is found again
// by its identity (server_identity.hpp: the pid file in the record's folder first),
// checked against /proc (run_control), so a stop never reaches another record's server or
// another user's. What is MongoDB's own here: its configuration, the pid file the start
// writes, its launch and readiness.
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "core/path_within.hpp"
#include "manager/services/folder_rules.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_policy.hpp"
#include "manager/services/server_start.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A database may take a while to recover after an unclean end; nobody waits forever.
constexpr auto kReadyLimit = 120s;
constexpr auto kPortReleaseLimit = 30s;

std::string file_text_of(const fs::path& path) { return to_utf8_lossy(path.string()); }

// Where the server's console output goes: its own log file when the configuration names
// one (so a failure's last lines are in one place), else logs/mongod.log of the data folder.
fs::path console_log(const fs::path& config, const lifecycle::ServerPlace& server) {
  if (auto path = config_log_path(config)) return *path;
  return server.record / "logs" / "mongod.log";
}

void log_start_header(const std::string& environment_id, const ServiceData& record, const lifecycle::ServerPlace& server) {
  log::info(log_module::kMongodb, "==================== 开始启动 MongoDB 服务 ====================");
  log::info(log_module::kMongodb, "环境 ID: {}", environment_id);
  log::info(log_module::kMongodb, "服务数据: {}", debug_string(record));
  log::info(log_module::kMongodb, "MongoDB 版本: {}", record.version);
  log::info(log_module::kMongodb, "安装路径: {}", quoted_path(server.install.string()));
  log::info(log_module::kMongodb, "mongod 可执行文件路径: {}", quoted_path(server.program().string()));
}

CommandResponse start_failed(const std::string& message) {
  log::error(log_module::kMongodb, "MongoDB 启动失败: {}", message);
  log::error(log_module::kMongodb, "==================== MongoDB 服务启动失败 ====================");
  return CommandResponse::fail("启动失败: " + message);
}

// Spawns the server through run control and waits until its child itself listens on
// the configured port; a server that ends meanwhile is a failure carrying its log's reason.
Result<lifecycle::Launched> launch_mongod(const lifecycle::ServerPlace& server, const fs::path& config) {
  const MongodNetwork network = read_mongod_network(config, BindKeys::BindIpOrBindUnderscoreIp);
  auto configured = parse_mongodb_port(network.port);
  const std::uint16_t port = configured ? *configured : 27017;  // mongod's own default
  run_control::Launch spawn;
  spawn.argv = {server.program().string(), "--config", config.string()};
  spawn.log_file = console_log(config, server);
  spawn.write_pid_file = server.pid_file();
  spawn.cwd = server.record;
  log::info(log_module::kMongodb, "启动命令: {} --config {}", quoted_path(server.program().string()), quoted_path(config.string()));
  run_control::Readiness ready;
  ready.listening_port = port;
  ready.timeout = kReadyLimit;
  ready.log_from = run_control::log_size(spawn.log_file);
  ready.log_levels = lifecycle::log_levels(ServiceType::Mongodb);
  auto pid = run_control::start_detached(spawn);
  if (!pid) return std::move(pid).error();
  log::info(log_module::kMongodb, "MongoDB 进程已启动，PID: {}", *pid);
  log::info(log_module::kMongodb, "等待 MongoDB 监听端口 {}...", port);
  bool late = false;
  if (auto up = run_control::wait_until_ready(*pid, server.identity(), ready, spawn.log_file, &late); !up) {
    // A server still recovering past the limit is left to finish it.
    if (late && run_control::is_server(*pid, server.identity())) return lifecycle::Launched{*pid, true};
    // What this start began does not stay behind its failure.
    if (run_control::process_alive(*pid))
      (void)run_control::stop_server(*pid, server.identity(), server.rule().stop);
    std::error_code gone;
    fs::remove(server.pid_file(), gone);
    return std::move(up).error();
  }
  return lifecycle::Launched{*pid};
}

// The start's own parts: after a restart's stop, the port given time to be free; the way
// cleared for what the start writes in the record's folder; the launch.
lifecycle::Launcher mongod_launcher(const lifecycle::ServerPlace& server, const fs::path& config, bool after_stop) {
  lifecycle::Launcher launch;
  launch.prepare = [&server, &config, after_stop]() -> Status {
    if (after_stop) {
      const MongodNetwork network = read_mongod_network(config, BindKeys::BindIpOrBindUnderscoreIp);
      if (auto port = parse_mongodb_port(network.port); port && !run_control::wait_port_released(*port, kPortReleaseLimit))
        log::warn(log_module::kMongodb, "端口 {} 在 {} 秒内没有释放", *port, kPortReleaseLimit.count());
    }
    // Nothing the start writes in the record's folder goes through a link.
    using run_control::Written;
    if (auto st = run_control::clear_way(server.record, server.pid_file(), Written::PidFile); !st) return st;
    return run_control::clear_way(server.record, console_log(config, server), Written::Log);
  };
  launch.launch = [&server, &config] { return launch_mongod(server, config); };
  launch.ready_limit = kReadyLimit;
  return launch;
}

CommandResponse mongod_started(const Result<lifecycle::StartOutcome>& started, const fs::path& config) {
  if (!started) return start_failed(started.error().message());
  Json data{{"configPath", file_text_of(config)}};
  if (started->was_running && !started->starting)
    return CommandResponse::ok(fmt::format("MongoDB 已在运行中（PID: {}）", started->server), std::move(data));
  log::info(log_module::kMongodb, "MongoDB 启动流程完成");
  log::info(log_module::kMongodb, "==================== MongoDB 服务启动成功 ====================");
  return CommandResponse::ok(fmt::format("MongoDB 启动命令已发送（使用配置文件: {}）", file_text_of(config)) + started->note(),
                             std::move(data));
}

// Only the record's own server, by its identity: never whichever mongod holds the port.
CommandResponse stop_mongod(const lifecycle::ServerPlace& server) {
  auto note = lifecycle::stop_answer(server);
  if (!note) {
    log::error(log_module::kMongodb, "停止 MongoDB 失败: {}", note.error().message());
    log::error(log_module::kMongodb, "==================== MongoDB 服务停止失败 ====================");
    return CommandResponse::fail("停止失败: " + note.error().message());
  }
  // The pid file the start wrote; a link in its place goes itself, a file that is no pid file stays.
  if (!lifecycle::server_pid(server))
    (void)run_control::clear_way(server.record, server.pid_file(), run_control::Written::PidFile);
  log::info(log_module::kMongodb, "==================== MongoDB 服务停止成功 ====================");
  return CommandResponse::ok("停止 MongoDB 成功" + *note);
}

}  // namespace

Result<CommandResponse> MongodbService::start_service(const std::string& environment_id,
                                                      const ServiceData& caller) const {
  auto server = server_place(environment_id, caller);
  if (!server) return std::move(server).error();
  log_start_header(environment_id, caller, *server);
  if (!path_exists(server->program())) {
    log::error(log_module::kMongodb, "mongod 可执行文件不存在: {}", quoted_path(server->program().string()));
    return CommandResponse::fail("mongod 可执行文件不存在");
  }
  log::info(log_module::kMongodb, "mongod 可执行文件存在，继续启动流程");
  // The stored record names the configuration; nothing is made for one that is not stored.
  auto held = lifecycle::lock_stored(environment_id, caller, ServiceType::Mongodb);
  if (!held) return start_failed(held.error().message());
  const fs::path config = run_config_path(held->record, server->install);
  log::info(log_module::kMongodb, "配置文件路径: {}", quoted_path(config.string()));
  if (!path_exists(config)) {
    log::error(log_module::kMongodb, "配置文件不存在: {}", quoted_path(config.string()));
    return CommandResponse::fail("配置文件不存在: " + file_text_of(config));
  }
  log::info(log_module::kMongodb, "配置文件存在: {}", quoted_path(config.string()));
  if (auto st = initialised_data_ready(environment_id, held->record, config); !st) return start_failed(st.error().message());
  log::info(log_module::kMongodb, "检查并创建配置文件中指定的目录...");
  if (auto st = ensure_config_directories(config); !st) return std::move(st).error();
  log::info(log_module::kMongodb, "目录检查完成");
  return mongod_started(lifecycle::start_step(*server, mongod_launcher(*server, config, false)), config);
}

Status MongodbService::initialised_data_ready(const std::string& environment_id, const ServiceData& record,
                                              const fs::path& config) const {
  auto initialised = is_initialized(environment_id, record);
  if (!initialised) return std::move(initialised).error();
  auto db_path = config_db_path(config);
  if (!*initialised || !db_path) return {};
  // Which files mongod keeps depends on its storage engine: a folder holding any is taken.
  const auto holds = [](const fs::path&) { return true; };
  if (auto st = lifecycle::refuse_unready(lifecycle::initialised_data(true, *db_path, holds), "数据目录", *db_path); !st)
    return st;
  // The record's own logs/ is made again; a log folder elsewhere may be a disk not mounted.
  auto folder = get_service_data_folder(environment_id, record.version);
  if (!folder) return std::move(folder).error();
  if (auto log = config_log_path(config); log && !log->parent_path().empty()) {
    const fs::path logs = log->parent_path();
    if (!path_within(logs, *folder) && !path_exists(logs))
      return lifecycle::refuse_unready(lifecycle::InitialisedData::Missing, "日志目录", logs);
  }
  return {};
}

Result<CommandResponse> MongodbService::stop_service(const std::string& environment_id,
                                                     const ServiceData& record) const {
  log::info(log_module::kMongodb, "==================== 开始停止 MongoDB 服务 ====================");
  log::info(log_module::kMongodb, "环境 ID: {}", environment_id);
  auto server = server_place(environment_id, record);
  if (!server) return std::move(server).error();
  auto held = lifecycle::lock_stored(environment_id, record, ServiceType::Mongodb);
  if (!held) return CommandResponse::fail("停止失败: " + held.error().message());
  return stop_mongod(*server);
}

Result<CommandResponse> MongodbService::restart_service(const std::string& environment_id,
                                                        const ServiceData& caller) const {
  auto server = server_place(environment_id, caller);
  if (!server) return std::move(server).error();
  auto held = lifecycle::lock_stored(environment_id, caller, ServiceType::Mongodb);
  if (!held) return CommandResponse::fail("重启失败: " + held.error().message());
  const fs::path config = run_config_path(held->record, server->install);
  if (!path_exists(server->program())) return CommandResponse::fail("mongod 可执行文件不存在");
  if (!path_exists(config)) return CommandResponse::fail("配置文件不存在: " + file_text_of(config));
  if (auto st = initialised_data_ready(environment_id, held->record, config); !st)
    return CommandResponse::fail("重启失败: " + st.error().message());
  if (auto st = ensure_config_directories(config); !st) return std::move(st).error();
  auto restarted = lifecycle::restart_step(*server, mongod_launcher(*server, config, true));
  if (restarted.refusal) return CommandResponse::fail("重启失败: " + restarted.refusal->message());
  if (restarted.stop_failure) return CommandResponse::fail("停止失败: " + restarted.stop_failure->message());
  return mongod_started(*restarted.start, config);
}

Result<CommandResponse> MongodbService::get_service_status(const std::string& environment_id,
                                                           const ServiceData& caller) const {
  auto server = server_place(environment_id, caller);
  if (!server) return std::move(server).error();
  if (!path_exists(server->program())) return CommandResponse::fail("mongod 可执行文件不存在");
  // The page polls this: one read of the record's file, no lock.
  auto stored = lifecycle::stored_record(environment_id, caller, ServiceType::Mongodb);
  if (!stored) return std::move(stored).error();
  const fs::path config = run_config_path(*stored, server->install);
  const MongodNetwork network = read_mongod_network(config, BindKeys::BindIpOrBindUnderscoreIp);
  // The record's own server: another record's mongod on the same port is not this one.
  const auto found = lifecycle::polled_server(*server);
  const bool running = found.has_value();
  return CommandResponse::ok("获取状态成功", Json{{"bindIp", network.bind_ip},
                                                  {"configPath", file_text_of(config)},
                                                  {"isRunning", running},
                                                  {"state", lifecycle::server_state(found)},
                                                  {"port", network.port},
                                                  {"status", running ? "running" : "stopped"}});
}

Result<fs::path> MongodbService::get_service_data_folder(const std::string& environment_id,
                                                         const std::string& version) const {
  return lifecycle::record_folder(environment_id, ServiceType::Mongodb, version);
}

Result<lifecycle::ServerPlace> MongodbService::server_place(const std::string& environment_id,
                                                           const ServiceData& record) const {
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto folder = get_service_data_folder(environment_id, record.version);
  if (!folder) return std::move(folder).error();
  return lifecycle::ServerPlace::of(ServiceType::Mongodb, {*install, *folder});
}

}  // namespace quoma
