// Run control of a record's server: start with its configuration file, stop, restart,
// status, and the configuration text. A started server is found again only through the
// pid file in the record's data folder, checked against /proc (run_control), so a stop
// never reaches another record's server or another user's.
#include <signal.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/utf8.hpp"
#include "manager/services/mongodb/mongod_settings.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"
#include "manager/services/server_lifecycle.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A database may take a while to recover after an unclean end; nobody waits forever.
constexpr auto kReadyLimit = 120s;
constexpr auto kPortReleaseLimit = 30s;

std::string file_text_of(const fs::path& path) { return to_utf8_lossy(path.string()); }

Result<MongodRunFiles> run_files(const MongodbService& service, const std::string& environment_id,
                                 const ServiceData& record) {
  auto install = service.get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto folder = service.get_service_data_folder(environment_id, record.version);
  if (!folder) return std::move(folder).error();
  return MongodRunFiles{*install, *install / "bin" / "mongod", *folder, *folder / "mongod.pid"};
}

// Where the server's console output goes: its own log file when the configuration names
// one (so a failure's last lines are in one place), else logs/mongod.log of the data folder.
fs::path console_log(const fs::path& config, const MongodRunFiles& files) {
  if (auto path = config_log_path(config)) return *path;
  return files.data_folder / "logs" / "mongod.log";
}

void log_start_header(const std::string& environment_id, const ServiceData& record, const MongodRunFiles& files) {
  log::info(log_module::kMongodb, "==================== 开始启动 MongoDB 服务 ====================");
  log::info(log_module::kMongodb, "环境 ID: {}", environment_id);
  log::info(log_module::kMongodb, "服务数据: {}", debug_string(record));
  log::info(log_module::kMongodb, "MongoDB 版本: {}", record.version);
  log::info(log_module::kMongodb, "安装路径: {}", quoted_path(files.install.string()));
  log::info(log_module::kMongodb, "mongod 可执行文件路径: {}", quoted_path(files.mongod.string()));
}

CommandResponse start_failed(const std::string& message) {
  log::error(log_module::kMongodb, "MongoDB 启动失败: {}", message);
  log::error(log_module::kMongodb, "==================== MongoDB 服务启动失败 ====================");
  return CommandResponse::fail("启动失败: " + message);
}

// Spawns the server through run control and waits until it listens on its port; a
// server that ends meanwhile is a failure carrying its log's last lines.
CommandResponse launch(const MongodRunFiles& files, const fs::path& config) {
  const MongodNetwork network = read_mongod_network(config, BindKeys::BindIpOrBindUnderscoreIp);
  auto configured = parse_mongodb_port(network.port);
  const std::uint16_t port = configured ? *configured : 27017;  // mongod's own default
  run_control::Launch spawn;
  spawn.argv = {files.mongod.string(), "--config", config.string()};
  spawn.log_file = console_log(config, files);
  spawn.write_pid_file = files.pid_file;
  spawn.cwd = files.data_folder;
  log::info(log_module::kMongodb, "启动命令: {} --config {}", quoted_path(files.mongod.string()), quoted_path(config.string()));
  std::error_code ec;
  fs::create_directories(files.data_folder, ec);
  run_control::Readiness ready;
  ready.listening_port = port;
  ready.timeout = kReadyLimit;
  ready.log_from = run_control::log_size(spawn.log_file);
  auto pid = run_control::start_detached(spawn);
  if (!pid) return start_failed(pid.error().message());
  log::info(log_module::kMongodb, "MongoDB 进程已启动，PID: {}", *pid);
  log::info(log_module::kMongodb, "等待 MongoDB 监听端口 {}...", port);
  if (auto up = run_control::wait_until_ready(*pid, files.identity(), ready, spawn.log_file); !up) {
    // What this start began does not stay behind its failure.
    if (run_control::process_alive(*pid))
      (void)run_control::stop_server(*pid, files.identity(), lifecycle::stop_options(ServiceType::Mongodb));
    std::error_code gone;
    fs::remove(files.pid_file, gone);
    return start_failed(up.error().message());
  }
  log::info(log_module::kMongodb, "MongoDB 启动流程完成");
  log::info(log_module::kMongodb, "==================== MongoDB 服务启动成功 ====================");
  return CommandResponse::ok(fmt::format("MongoDB 启动命令已发送（使用配置文件: {}）", file_text_of(config)),
                             Json{{"configPath", file_text_of(config)}});
}

CommandResponse start_locked(const MongodRunFiles& files, const fs::path& config) {
  if (auto pid = running_record_server(files)) {
    log::info(log_module::kMongodb, "MongoDB 已在运行，PID: {}", *pid);
    return CommandResponse::ok(fmt::format("MongoDB 已在运行中（PID: {}）", *pid), Json{{"configPath", file_text_of(config)}});
  }
  return launch(files, config);
}

// Only the record's own server, by its pid file: never whichever mongod holds the port.
CommandResponse stop_locked(const MongodRunFiles& files) {
  std::string note;
  if (auto pid = running_record_server(files); !pid) {
    log::info(log_module::kMongodb, "MongoDB 进程不存在或已停止");
  } else {
    log::info(log_module::kMongodb, "停止 MongoDB 进程 (PID: {})", *pid);
    auto stopped = run_control::stop_server(*pid, files.identity(), lifecycle::stop_options(ServiceType::Mongodb));
    if (!stopped) {
      log::error(log_module::kMongodb, "停止 MongoDB 失败: {}", stopped.error().message());
      log::error(log_module::kMongodb, "==================== MongoDB 服务停止失败 ====================");
      return CommandResponse::fail("停止失败: " + stopped.error().message());
    }
    note = lifecycle::stop_note(*stopped);
    log::info(log_module::kMongodb, "MongoDB 进程已成功终止");
  }
  std::error_code ec;
  if (!running_record_server(files)) fs::remove(files.pid_file, ec);
  log::info(log_module::kMongodb, "==================== MongoDB 服务停止成功 ====================");
  return CommandResponse::ok("停止 MongoDB 成功" + note);
}

}  // namespace

Result<CommandResponse> MongodbService::start_service(const std::string& environment_id,
                                                      const ServiceData& record) const {
  auto files = run_files(*this, environment_id, record);
  if (!files) return std::move(files).error();
  log_start_header(environment_id, record, *files);
  if (!path_exists(files->mongod)) {
    log::error(log_module::kMongodb, "mongod 可执行文件不存在: {}", quoted_path(files->mongod.string()));
    return CommandResponse::fail("mongod 可执行文件不存在");
  }
  log::info(log_module::kMongodb, "mongod 可执行文件存在，继续启动流程");
  const fs::path config = run_config_path(record, files->install);
  log::info(log_module::kMongodb, "配置文件路径: {}", quoted_path(config.string()));
  if (!path_exists(config)) {
    log::error(log_module::kMongodb, "配置文件不存在: {}", quoted_path(config.string()));
    return CommandResponse::fail("配置文件不存在: " + file_text_of(config));
  }
  log::info(log_module::kMongodb, "配置文件存在: {}", quoted_path(config.string()));
  log::info(log_module::kMongodb, "检查并创建配置文件中指定的目录...");
  if (auto st = ensure_config_directories(config); !st) return std::move(st).error();
  log::info(log_module::kMongodb, "目录检查完成");
  auto lock = lifecycle::lock_record(files->data_folder);
  if (!lock) return start_failed(lock.error().message());
  return start_locked(*files, config);
}

Result<CommandResponse> MongodbService::stop_service(const std::string& environment_id,
                                                     const ServiceData& record) const {
  log::info(log_module::kMongodb, "==================== 开始停止 MongoDB 服务 ====================");
  log::info(log_module::kMongodb, "环境 ID: {}", environment_id);
  auto files = run_files(*this, environment_id, record);
  if (!files) return std::move(files).error();
  auto lock = lifecycle::lock_record(files->data_folder);
  if (!lock) return CommandResponse::fail("停止失败: " + lock.error().message());
  return stop_locked(*files);
}

Result<CommandResponse> MongodbService::restart_service(const std::string& environment_id,
                                                        const ServiceData& record) const {
  auto files = run_files(*this, environment_id, record);
  if (!files) return std::move(files).error();
  auto lock = lifecycle::lock_record(files->data_folder);
  if (!lock) return CommandResponse::fail("重启失败: " + lock.error().message());
  // A stop that failed leaves the old server: the start would only find it running.
  if (auto stopped = stop_locked(*files); !stopped.success) return stopped;
  const fs::path config = run_config_path(record, files->install);
  const MongodNetwork network = read_mongod_network(config, BindKeys::BindIpOrBindUnderscoreIp);
  if (auto port = parse_mongodb_port(network.port); port && !run_control::wait_port_released(*port, kPortReleaseLimit))
    log::warn(log_module::kMongodb, "端口 {} 在 {} 秒内没有释放", *port, kPortReleaseLimit.count());
  if (!path_exists(files->mongod)) return CommandResponse::fail("mongod 可执行文件不存在");
  if (!path_exists(config)) return CommandResponse::fail("配置文件不存在: " + file_text_of(config));
  if (auto st = ensure_config_directories(config); !st) return std::move(st).error();
  return start_locked(*files, config);
}

Result<std::optional<pid_t>> MongodbService::running_server(const std::string& environment_id,
                                                            const ServiceData& record) const {
  auto files = run_files(*this, environment_id, record);
  if (!files) return std::move(files).error();
  return running_record_server(*files);
}

Result<CommandResponse> MongodbService::get_service_status(const std::string& environment_id,
                                                           const ServiceData& record) const {
  auto files = run_files(*this, environment_id, record);
  if (!files) return std::move(files).error();
  if (!path_exists(files->mongod)) return CommandResponse::fail("mongod 可执行文件不存在");
  const fs::path config = run_config_path(record, files->install);
  const MongodNetwork network = read_mongod_network(config, BindKeys::BindIpOrBindUnderscoreIp);
  // The record's own server: another record's mongod on the same port is not this one.
  const bool running = running_record_server(*files).has_value();
  return CommandResponse::ok("获取状态成功", Json{{"bindIp", network.bind_ip},
                                                  {"configPath", file_text_of(config)},
                                                  {"isRunning", running},
                                                  {"port", network.port},
                                                  {"status", running ? "running" : "stopped"}});
}

Result<CommandResponse> MongodbService::get_mongodb_config(const std::string& environment_id,
                                                           const ServiceData& record) const {
  fs::path path;
  if (auto entry = metadata_string(record, "MONGODB_CONFIG"); entry && !entry->empty()) {
    path = *entry;
  } else {
    auto folder = get_service_data_folder(environment_id, record.version);
    if (!folder) return std::move(folder).error();
    path = *folder / "mongod.conf";
  }
  std::string content;
  if (path_exists(path)) {
    auto text = read_whole_file(path);
    content = text ? to_utf8_lossy(*text) : "读取配置文件失败: " + text.error().message();
  }
  return CommandResponse::ok("获取 MongoDB 配置成功", Json{{"configPath", file_text_of(path)}, {"content", content}});
}

}  // namespace quoma
