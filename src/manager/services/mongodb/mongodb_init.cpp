// Initialisation of a record's data folder, reporting each step to the page as a
// "mongodb-init-progress" event, and its two steps that need a running server (the
// administrator user and the one-member replica set), each on a temporary server of its
// own. The administrator password travels only to the shell tool (inside its script) and
// to the record's keychain item: never into the reply, an event or a log record.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/services/init_ledger.hpp"
#include "manager/services/mongodb/mongod_conf.hpp"
#include "manager/services/mongodb/mongodb_admin_password.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/mongodb/mongodb_data_lock.hpp"
#include "manager/services/mongodb/mongodb_temp_server.hpp"
#include "manager/services/mongodb/mongosh.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/root_needs.hpp"
#include "manager/services/server_identity.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

class Progress {
 public:
  explicit Progress(const EventEmitter& emit) : emit_(emit) {}
  void operator()(std::string_view step, std::string_view text) const {
    log::info(log_module::kMongodb, "[MongoDB 初始化进度] {}: {}", step, text);
    if (!emit_) return;
    try {
      emit_("mongodb-init-progress", Json{{"step", step}, {"message", fmt::format("MongoDB: {}", text)}});
    } catch (...) {
      // A page that cannot be told is no reason to stop.
    }
  }

 private:
  const EventEmitter& emit_;
};

std::string text_of(const fs::path& path) { return to_utf8_lossy(path.string()); }

// The names in `folder`; fails when it cannot be listed.
Result<std::set<std::string>> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  if (ec) return Error(ec.message());
  return names;
}

bool only_record_file(const std::set<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [](const std::string& name) { return lifecycle::record_entry(name); });
}

struct Folders {
  fs::path install;
  fs::path data_folder;  // F
  lifecycle::ServerPlace server;  // the record's server, placed in F
  fs::path mongod() const { return install / "bin" / "mongod"; }
  fs::path config() const { return data_folder / "mongod.conf"; }
  fs::path data() const { return data_folder / "data"; }
  fs::path logs() const { return data_folder / "logs"; }
  fs::path keyfile() const { return data_folder / "mongodb-keyfile"; }
};

// A reset needs the record's server stopped: ours by its pid file, or any server that
// holds the lock of the folder's database.
bool server_runs_on(const Folders& f) { return lifecycle::server_pid(f.server) || data_folder_locked(f.data()); }

// The reset (folder cleared but for service.json) or the check for an earlier
// initialisation. A reply when the run stops here.
Result<std::optional<CommandResponse>> check_folder(const Progress& report, const Folders& f,
                                                    const MongodbService& service, const MongodbInitRequest& req) {
  const bool exists = path_exists(f.data_folder);
  if (req.mode == InitMode::Reset && exists) {
    if (server_runs_on(f)) {
      const std::string refused = "MongoDB 正在运行中,请先停止服务后再进行重置";
      report("mongodb_reset", refused);
      return std::optional(CommandResponse::fail(refused));
    }
    report("mongodb_reset", "清理现有数据...");
    log::info(log_module::kMongodb, "重置模式：清理现有数据（保留空文件夹及 service.json）...");
    if (auto st = lifecycle::empty_but_record(f.data_folder, f.server); !st)
      return Error("清理服务数据目录失败: " + st.error().message());
    report("mongodb_reset", "数据清理完成");
    return std::optional<CommandResponse>();
  }
  if (req.mode == InitMode::Reset) return std::optional<CommandResponse>();
  report("mongodb_check_existing", "检查初始化状态...");
  // A run that was killed half-way left its ledger: what it made goes, and it starts again.
  if (lifecycle::half_initialised(f.data_folder)) {
    if (server_runs_on(f)) return std::optional(CommandResponse::fail("MongoDB 正在运行中,请先停止服务后再进行初始化"));
    log::warn(log_module::kMongodb, "上次初始化没有完成，清理后重新初始化");
    // What the ledger lists; for an older release's, the folder's own entries.
    const std::array<fs::path, 4> layout{f.data(), f.logs(), f.keyfile(), f.config()};
    if (auto st = lifecycle::clear_half_done(f.data_folder, f.server, layout); !st)
      return Error("清理服务数据目录失败: " + st.error().message());
  }
  auto initialized = service.is_initialized(req.environment_id, req.record);
  if (!initialized) return std::move(initialized).error();
  if (*initialized) {
    report("mongodb_check_existing", "已初始化");
    return std::optional(CommandResponse::fail("MongoDB 已经初始化，如需重新初始化请使用重置功能"));
  }
  // Leftovers (a database, a key file) are never cleared without a reset.
  if (auto names = entries_of(f.data_folder); names && !only_record_file(*names)) {
    report("mongodb_check_existing", "数据目录中已有其他文件");
    return std::optional(CommandResponse::fail("MongoDB 数据目录中已有其他文件，如需重新初始化请使用重置功能"));
  }
  report("mongodb_check_existing", "未初始化，继续执行初始化流程");
  return std::optional<CommandResponse>();
}

// Folders, key file and mongod.conf.
Status write_files(const Progress& report, const Folders& f, const MongodConfig& config) {
  report("mongodb_create_directories", "创建目录结构...");
  log::info(log_module::kMongodb, "步骤 1/6: 创建目录结构...");
  // Each entry is listed in the ledger before it is made: a redo removes those alone.
  for (const auto& [dir, failure] : {std::pair{f.data(), "创建数据目录失败"}, std::pair{f.logs(), "创建日志目录失败"}})
    if (auto st = lifecycle::make_noted_folder(f.data_folder, dir); !st) return Error(fmt::format("{}: {}", failure, st.error().message()));
  report("mongodb_create_directories", "目录结构创建完成");
  if (config.replica_set == ReplicaSet::No) {
    report("mongodb_create_keyfile", "跳过 keyfile 生成（单机模式）");
    log::info(log_module::kMongodb, "步骤 2/6: 跳过 keyfile 生成（单机模式不需要）");
  } else {
    report("mongodb_create_keyfile", "生成安全密钥文件...");
    log::info(log_module::kMongodb, "步骤 2/6: 生成安全密钥文件...");
    auto file = lifecycle::open_noted_file(f.data_folder, f.keyfile(), 0600);
    Status written = file ? MongodbService::write_keyfile(std::move(*file), f.keyfile()) : Status(std::move(file).error());
    if (!written) return Error("创建 keyfile 失败: " + written.error().message());
    report("mongodb_create_keyfile", "安全密钥文件生成完成");
  }
  report("mongodb_create_config", "创建配置文件...");
  log::info(log_module::kMongodb, "步骤 3/6: 创建配置文件...");
  auto text = mongod_config_text(config);
  Status written = text ? lifecycle::make_noted_file(f.data_folder, f.config(), *text, 0644) : Status(std::move(text).error());
  if (!written) return Error("创建配置文件失败: " + written.error().message());
  report("mongodb_create_config", "配置文件创建完成");
  return {};
}

// A log file of a temporary server, made and listed by the run before the server appends to it.
Status make_log(const Folders& f, std::string_view name) {
  return lifecycle::make_noted_file(f.data_folder, f.logs() / name, "", 0600);
}

// The administrator and the keychain item, on the data the run is making (`data`).
std::optional<CommandResponse> create_admin(const Progress& report, const Folders& f, const MongodbInitRequest& req,
                                            const fs::path& data) {
  report("mongodb_create_admin", "启动临时实例并创建管理员用户...");
  log::info(log_module::kMongodb, "步骤 4/6: 启动临时实例并创建管理员用户...");
  auto fail = [&](const std::string& message) {
    report("mongodb_create_admin", message);
    return std::optional(CommandResponse::fail(message));
  };
  if (auto st = make_log(f, "mongod-init.log"); !st) return fail("创建管理员用户失败: " + st.error().message());
  Status created = MongodbService::initialize_with_admin_user(f.mongod(), data, f.logs(), req.admin_username,
                                                               req.admin_password);
  if (!created) return fail("创建管理员用户失败: " + created.error().message());
  Status stored = store_mongodb_admin_password(req.environment_id, req.record.id, req.admin_password);
  if (!stored) return fail("保存管理员密码失败: " + stored.error().full());
  report("mongodb_create_admin", "管理员用户创建完成");
  return std::nullopt;
}

bool replica_set(const Progress& report, const Folders& f, const MongodbInitRequest& req, const std::string& port,
                 const fs::path& data) {
  if (req.replica_set == ReplicaSet::No) {
    report("mongodb_init_replica_set", "跳过副本集初始化（未启用）");
    log::info(log_module::kMongodb, "步骤 5/6: 跳过副本集初始化（未启用）");
    return false;
  }
  report("mongodb_init_replica_set", "初始化副本集...");
  log::info(log_module::kMongodb, "步骤 5/6: 初始化副本集...");
  Status done = make_log(f, "mongod-replica-init.log");
  if (done)
    done = MongodbService::initialize_replica_set(f.mongod(), data, f.logs(), port, f.keyfile(), req.admin_username,
                                                  req.admin_password);
  if (!done) {
    const std::string& e = done.error().message();
    report("mongodb_init_replica_set", fmt::format("副本集初始化失败: {}. 服务可正常使用", e));
    log::warn(log_module::kMongodb, "副本集初始化失败: {}. 服务可正常使用，但建议手动执行 rs.initiate()", e);
    return false;
  }
  report("mongodb_init_replica_set", "副本集初始化完成");
  return true;
}

TemporaryServer temporary_server(const fs::path& mongod, std::vector<std::string> options, std::uint16_t port,
                                 const fs::path& log_file) {
  return {{mongod, mongod.parent_path().parent_path(), std::nullopt, {}}, std::move(options), port, std::nullopt, log_file};
}

// The shell tool's outcome, logged as it came back (already redacted by the runner).
void log_shell_output(const MongoshOutput& output) {
  log::info(log_module::kMongodb, "mongosh 执行结果 - stdout: {}", output.out);
  if (!output.err.empty()) log::warn(log_module::kMongodb, "mongosh 执行结果 - stderr: {}", output.err);
}

std::string admin_script(const std::string& username, const std::string& password) {
  return "db = db.getSiblingDB('admin');\n"
         "db.createUser({ user: " + js_string_literal(username) + ", pwd: " + js_string_literal(password) +
         ", roles: [{ role: 'root', db: 'admin' }] });\n"
         "db.adminCommand({ fsync: 1 });\n";
}

// "{shell failed prefix}stdout=…, stderr=…" for a failing script, the mongosh start
// failure, or success; the server's own failures come first.
Status shell_outcome(const TemporaryRun& run, std::string_view start_text, std::string_view failed_text) {
  if (run.server) return run.server->error;
  if (!run.shell) {
    log::error(log_module::kMongodb, "执行 mongosh 命令失败: {}", run.shell.error().message());
    return Error(fmt::format("执行 mongosh 失败: {}{}", run.shell.error().message(), start_text));
  }
  log_shell_output(*run.shell);
  if (!run.shell->success()) {
    log::error(log_module::kMongodb, "mongosh 执行失败，退出码: {}", run.shell->exit_code);
    return Error(fmt::format("{}stdout={}, stderr={}", failed_text, to_utf8_lossy(run.shell->out),
                             run.shell->timed_out ? run.shell->failure_text() : to_utf8_lossy(run.shell->err)));
  }
  return {};
}

}  // namespace

Result<bool> MongodbService::is_initialized(const std::string& environment_id, const ServiceData& record) const {
  auto folder = get_service_data_folder(environment_id, record.version);
  if (!folder) return std::move(folder).error();
  // The ledger a finished initialisation keeps, or the mongod.conf an older release's
  // wrote: never what the data folder holds now (a disk not mounted leaves it missing).
  return lifecycle::initialised(*folder, std::nullopt, [&] { return entry_exists(*folder / "mongod.conf"); });
}

Result<CommandResponse> MongodbService::initialize_mongodb(const EventEmitter& emit,
                                                           const MongodbInitRequest& req) const {
  const Progress report(emit);
  auto server = server_place(req.environment_id, req.record);
  if (!server) return std::move(server).error();
  const Folders f{server->install, server->record, *server};
  report("mongodb_check_installation", "检查安装状态...");
  struct stat st {};
  if (::stat(f.mongod().c_str(), &st) != 0) {
    report("mongodb_check_installation", "未安装");
    return CommandResponse::fail(fmt::format("MongoDB {} 未安装，请先下载并安装", req.record.version));
  }
  report("mongodb_check_installation", "已安装");
  const std::string port = req.port.value_or("27017");
  const std::string bind_ip = req.bind_ip.value_or("127.0.0.1");
  // Checked before anything is cleared or created: a refused value leaves the folder as it was.
  if (auto checked = mongod_config_text({f.data(), f.logs(), f.keyfile(), port, bind_ip, req.replica_set}); !checked)
    return std::move(checked).error();
  // The temporary servers' sockets lie in the temporary folder, the rest below the data root.
  auto paths = root_needs::server_paths(ServiceType::Mongodb, root_needs::current_root(), f.install, f.data_folder);
  paths.sockets = PrivateSocketDir::sockets_for(kAdminPort);
  if (auto st = root_limits::check(ServiceType::Mongodb, paths, root_limits::Use::Initialise); !st)
    return std::move(st).error();
  // Held from the checks to the last step: no start, reset or second run meets the folder.
  // Nothing is made for a record that is not stored.
  auto held = lifecycle::lock_stored(req.environment_id, req.record, ServiceType::Mongodb);
  if (!held) return std::move(held).error();
  auto stop = check_folder(report, f, *this, req);
  if (!stop) return std::move(stop).error();
  if (*stop) return std::move(**stop);

  // Until the ledger goes, the folder is half-done: the next run removes what it lists and
  // begins again.
  if (auto st = lifecycle::begin_initialisation(f.data_folder); !st) return std::move(st).error();
  const MongodConfig config{f.data(), f.logs(), f.keyfile(), port, bind_ip, req.replica_set};
  if (auto written = write_files(report, f, config); !written) return std::move(written).error();
  // The temporary servers fill a folder of the run's own, moved into data/ at the end.
  auto data = lifecycle::make_scratch(f.data_folder, f.data() / lifecycle::kFillScratch);
  if (!data) return std::move(data).error();
  if (auto refused = create_admin(report, f, req, data->path())) {
    // What this run made goes again, so the folder no longer counts as initialised.
    if (auto st = lifecycle::clear_half_done(f.data_folder, f.server); !st) refused->message += "；" + st.error().message();
    return std::move(*refused);
  }
  const bool replicated = replica_set(report, f, req, port, data->path());
  if (auto st = lifecycle::place_scratch(f.data_folder, *data, f.data()); !st) return std::move(st).error();
  if (auto st = lifecycle::end_initialisation(f.data_folder, lifecycle::MadeList::Kept); !st) return std::move(st).error();

  report("mongodb_complete", "初始化完成！");
  log::info(log_module::kMongodb, "MongoDB 初始化完成！");
  const bool with_keyfile = req.replica_set == ReplicaSet::Yes;
  return CommandResponse::ok("MongoDB 初始化成功", Json{{"adminUsername", req.admin_username},
                                                      {"bindIp", bind_ip},
                                                      {"configPath", text_of(f.config())},
                                                      {"dataPath", text_of(f.data())},
                                                      {"keyfilePath", with_keyfile ? text_of(f.keyfile()) : ""},
                                                      {"logPath", text_of(f.logs())},
                                                      {"port", port},
                                                      {"replicaSetInitialized", replicated}});
}

Status MongodbService::initialize_with_admin_user(const fs::path& mongod, const fs::path& data_path,
                                                  const fs::path& logs_path, const std::string& username,
                                                  const std::string& password) {
  log::info(log_module::kMongodb, "开始创建管理员用户 (用户名: {})", username);
  const fs::path log_file = logs_path / "mongod-init.log";
  // Access control is off until the administrator exists: only this user may connect,
  // through a socket in a folder of ours, and nothing listens on TCP.
  auto dir = PrivateSocketDir::create();
  if (!dir) return std::move(dir).error().context("启动临时 MongoDB 实例失败");
  auto server = temporary_server(mongod,
                                 {"--dbpath", data_path.string(), "--port", std::to_string(kAdminPort), "--bind_ip",
                                  dir->socket().string(), "--unixSocketPrefix", dir->path().string(), "--logpath",
                                  log_file.string(), "--logappend"},
                                 kAdminPort, log_file);
  server.socket = dir->socket();
  MongoshRun script;
  script.args = {dir->uri(), "--quiet"};
  script.script = admin_script(username, password);
  script.secrets = {password};
  const TemporaryRun run = run_on_temporary_server(server, mongod.parent_path() / "mongosh", script);
  if (run.server && !run.server->started) return Error("启动临时 MongoDB 实例失败: " + run.server->error.message());
  if (auto st = shell_outcome(run, ". 请确保已安装 mongosh", "创建管理员用户失败: "); !st) return st;
  log::info(log_module::kMongodb, "管理员用户创建成功");
  return {};
}

Status MongodbService::initialize_replica_set(const fs::path& mongod, const fs::path& db_path,
                                              const fs::path& logs_path, const std::string& port,
                                              const fs::path& keyfile, const std::string& username,
                                              const std::string& password) {
  log::info(log_module::kMongodb, "开始初始化副本集 (端口: {})", port);
  auto tcp_port = parse_mongodb_port(port);
  if (!tcp_port) return std::move(tcp_port).error();
  // The member must reach itself over TCP, so this server listens on the record's port,
  // with the key file's access control on: the administrator signs in inside the script.
  log::info(log_module::kMongodb, "启动 MongoDB 进行副本集初始化（使用 keyFile）...");
  const fs::path log_file = logs_path / "mongod-replica-init.log";
  const auto server = temporary_server(mongod,
                                       {"--dbpath", db_path.string(), "--port", port, "--bind_ip", "127.0.0.1", "--logpath",
                                        log_file.string(), "--logappend", "--replSet", "rs0", "--keyFile",
                                        keyfile.string()},
                                       *tcp_port, log_file);
  MongoshRun script;
  script.args = {"--host", "127.0.0.1", "--port", port, "--quiet"};
  script.script = "db.getSiblingDB('admin').auth(" + js_string_literal(username) + ", " + js_string_literal(password) +
                  ");\nrs.initiate({ _id: 'rs0', members: [{ _id: 0, host: " + js_string_literal("localhost:" + port) +
                  " }] });\n";
  script.secrets = {password};
  const TemporaryRun run = run_on_temporary_server(server, mongod.parent_path() / "mongosh", script);
  if (run.server && !run.server->started) {
    log::error(log_module::kMongodb, "启动 MongoDB 失败: {}", run.server->error.message());
    return Error("启动 MongoDB 失败: " + run.server->error.message());
  }
  if (auto st = shell_outcome(run, "", "副本集初始化失败: "); !st) return st;
  log::info(log_module::kMongodb, "副本集初始化成功");
  return {};
}

}  // namespace quoma
