// Filling a new service data folder: folders, my.cnf, the engine's data initialisation
// and the root password, set through a temporary server that never listens on TCP.
#include <stdlib.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/mysql/mysql_internal.hpp"
#include "manager/services/mysql/sql_text.hpp"
#include "manager/services/server_lifecycle.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mysql_detail {

Result<PrivateDir> PrivateDir::create(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return system_error("创建临时目录失败", errno);
  return PrivateDir(pattern);
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace mysql_detail

namespace {

using mysql_detail::kServerStop;
using mysql_detail::PrivateDir;

// What a failed program said: its standard error, else its standard output.
std::string program_said(const ProcessOutput& out) {
  std::string text = out.err.find_first_not_of(" \t\r\n") == std::string::npos ? out.out : out.err;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.size() > 2000) text = text.substr(text.size() - 2000);
  if (out.timed_out) text = "超时" + (text.empty() ? std::string() : ": " + text);
  return to_utf8_lossy(text);
}

Status create_folders(std::initializer_list<fs::path> folders) {
  for (const auto& dir : folders) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error(fmt::format("创建目录失败 {}: {}", quoted_path(dir.string()), ec.message()));
  }
  return {};
}

}  // namespace

Status MysqlService::initialise_folder(const Located& at, const MysqlInitOptions& options) const {
  const auto module = engine_.type;
  const MyCnfPaths paths{options.data.empty() ? at.folder.data() : options.data,
                         options.logs.empty() ? at.folder.logs() : options.logs, at.folder.tmp()};
  // A data folder chosen elsewhere is filled only while empty, and checked before the
  // marker: a redo empties what my.cnf names.
  if (!mysql_detail::same_path(paths.data, at.folder.data()))
    if (auto st = mysql_detail::check_data_choice(at.folder, paths.data, true); !st) return st;
  // Until the marker goes, the folder counts as not initialised and is redone from empty.
  if (auto st = lifecycle::begin_initialisation(at.folder.root); !st) return st;
  log::info(module, "创建目录结构...");
  if (auto st = create_folders({at.folder.root, paths.data, paths.logs, paths.tmp}); !st) return st;
  log::info(module, "创建配置文件...");
  if (auto st = create_default_config(engine_, at.folder.config(), paths, options.port, options.bind_address); !st)
    return st;
  log::info(module, "初始化数据目录...");
  if (auto st = fill_data_folder(at, paths.data); !st) return st;
  log::info(module, "启动临时服务器设置 root 密码...");
  if (auto st = set_root_password(at, options.root_password, paths.logs / "error.log"); !st) return st;
  return lifecycle::end_initialisation(at.folder.root);
}

Status MysqlService::fill_data_folder(const Located& at, const fs::path& data) const {
  const std::string datadir = "--datadir=" + data.string();
  const std::string basedir = "--basedir=" + at.install.string();
  ProcessOptions run;
  // --no-defaults: the machine's and the user's option files must not change the folder.
  const fs::path script = engine_.install_db_script.empty() ? fs::path() : at.install / engine_.install_db_script;
  if (!script.empty() && path_exists(script)) {
    if (auto st = check_install_script_path(at.install); !st) return st;
    run.argv = {script.string(), "--no-defaults", datadir, basedir};
  } else {
    run.argv = {at.identity.program.string(), "--no-defaults", "--initialize-insecure", datadir, basedir};
  }
  run.cwd = at.folder.root.string();
  // The bootstrap server's temporary tables go to its own folder: in a shared one, two
  // records initialised at once removed each other's ("Can't find file '#sql-temptable…").
  run.env_set = {{"TMPDIR", at.folder.tmp().string()}};
  run.timeout = 10min;
  run_control::die_with_starter(run.argv);
  auto out = run_process(run);
  if (!out) return std::move(out).error();
  if (!out->success()) return Error("初始化数据目录失败: " + program_said(*out));
  return {};
}

Status MysqlService::set_root_password(const Located& at, const std::string& password, const fs::path& log) const {
  // Privilege checks are off while this server runs: it listens on a socket in a folder
  // only we can enter, and on no TCP port. The folder lies inside the record's, so what
  // a killed run left goes when the half-done folder is emptied; its socket path is no
  // longer than the record's own (tmp/mysql.sock), whose length MariaDB already limits.
  auto dir = PrivateDir::create(at.folder.tmp(), "i");
  if (!dir) return std::move(dir).error();
  const fs::path socket = dir->path() / "s";
  run_control::Launch launch;
  launch.argv = {at.identity.program.string(), "--defaults-file=" + at.folder.config().string(),
                 "--skip-grant-tables", "--skip-networking", "--loose-mysqlx=OFF", "--socket=" + socket.string(),
                 "--pid-file=" + (dir->path() / "pid").string()};
  launch.log_file = log;
  launch.cwd = at.folder.root;
  // Privilege checks are off: it must end with the initialisation, however that ends.
  launch.die_with_starter = true;
  const auto log_from = run_control::log_size(launch.log_file);
  auto pid = run_control::start_detached(launch);
  if (!pid) return std::move(pid).error().context("启动临时服务器失败");
  run_control::Readiness ready;
  ready.unix_socket = socket;
  ready.unix_socket_greets = true;
  ready.log_from = log_from;
  ready.pid_file = dir->path() / "pid";
  ready.timeout = 120s;
  Status result = run_control::wait_until_ready(*pid, at.identity, ready, launch.log_file);
  if (!result) {
    result = Error("临时服务器启动失败: " + result.error().message());
  } else {
    // ALTER USER is refused while the grant tables are skipped; FLUSH PRIVILEGES loads them.
    ProcessOptions client;
    client.argv = {(at.install / "bin" / "mysql").string(), "--no-defaults", "--socket=" + socket.string(),
                   "--user=root", "--connect-timeout=10", "--default-character-set=utf8mb4", "--batch"};
    client.stdin_data = "FLUSH PRIVILEGES;\nALTER USER 'root'@'localhost' IDENTIFIED BY " +
                        sql_string_literal(password) + ";\n";
    client.timeout = 60s;
    auto out = run_process(client);
    if (!out) {
      result = std::move(out).error().context("设置 root 密码失败");
    } else if (!out->success()) {
      result = Error("设置 root 密码失败: " + program_said(*out));
    }
  }
  if (run_control::process_alive(*pid)) {
    auto stopped = run_control::stop_server(*pid, at.identity, kServerStop);
    if (!stopped && result) result = std::move(stopped).error().context("停止临时服务器失败");
  }
  return result;
}

}  // namespace quoma

namespace quoma {


Result<CommandResponse> MysqlService::initialize(const std::string& environment_id, const ServiceData& record,
                                                 const std::string& root_password,
                                                 const std::optional<std::string>& port,
                                                 const std::optional<std::string>& bind_address, bool reset) const {
  const auto module = engine_.type;
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  if (!path_exists(at->identity.program))
    return CommandResponse::fail(fmt::format("{} {} 未安装，请先下载并安装", engine_.display, record.version));
  // The record's settings, unless the call names a port or bind address of its own.
  MysqlInitOptions options = init_options(*at, record);
  options.root_password = root_password;
  if (port) options.port = *port;
  if (bind_address) options.bind_address = *bind_address;
  // Checked before anything is touched, a reset included.
  if (auto st = check_port(options.port); !st) return std::move(st).error();
  if (auto st = check_bind_address(options.bind_address); !st) return std::move(st).error();
  // Held from the running check to the last file: no start or second run meets the folder.
  auto lock = lifecycle::lock_record(at->folder.root);
  if (!lock) return std::move(lock).error();
  if (auto pid = run_control::find_server(at->folder.pid_file(), at->identity))
    return CommandResponse::fail(fmt::format("{} 服务正在运行 (pid {})，请先停止服务再初始化", engine_.display, *pid));
  if (reset) {
    log::info(module, "重置模式：清理现有数据...");
    if (auto st = empty_record_data(*at); !st) return std::move(st).error();
  } else {
    auto initialised = is_initialized(environment_id, record);
    if (!initialised) return std::move(initialised).error();
    if (*initialised)
      return CommandResponse::fail(fmt::format("{} 已经初始化，如需重新初始化请使用重置功能", engine_.display));
  }
  if (auto st = initialise_anew(*at, options); !st) return std::move(st).error();
  log::info(module, "{} 初始化完成！", engine_.display);
  Json data = {{"bindAddress", options.bind_address},
               {"configPath", to_utf8_lossy(at->folder.config().string())},
               {"dataPath", to_utf8_lossy(options.data.string())},
               {"logPath", to_utf8_lossy(options.logs.string())},
               {"port", options.port},
               {"rootPassword", root_password}};
  return CommandResponse::ok(fmt::format("{} 初始化成功", engine_.display), std::move(data));
}

}  // namespace quoma
