// Filling a new service data folder: folders, my.cnf, the engine's data initialisation
// and the root password, set through a temporary server that never listens on TCP; the
// repair of a half-done folder and the reset.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/tree_removal.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "manager/services/folder_rules.hpp"
#include "manager/services/init_ledger.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/mysql/mysql_socket.hpp"
#include "manager/services/mysql/sql_text.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_start.hpp"
#include "manager/services/setting_values.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What a failed program said: its standard error, else its standard output.
std::string program_said(const ProcessOutput& out) {
  std::string text = out.err.find_first_not_of(" \t\r\n") == std::string::npos ? out.out : out.err;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.size() > 2000) text = text.substr(text.size() - 2000);
  if (out.timed_out) text = "超时" + (text.empty() ? std::string() : ": " + text);
  return to_utf8_lossy(text);
}

// A data folder the record's initialisation made or filled, as the ledger it kept says
// (and still that very folder), holding the system schema; for a folder initialised by an
// older release, which kept none, the engines' own files beside the system schema
// (InnoDB's, and Aria's, MySQL 8's or MySQL 5.7's) must be there.
Result<bool> record_database(const fs::path& root, const fs::path& data) {
  auto kept = lifecycle::initialised_ledger(root);
  if (!kept) return std::move(kept).error();
  if (*kept) return (*kept)->lists_folder(data) && holds_system_schema(data);
  std::error_code ec;
  const auto file = [&](const char* name) { return fs::is_regular_file(fs::symlink_status(data / name, ec)); };
  return holds_system_schema(data) && file("ibdata1") && (file("aria_log_control") || file("mysql.ibd") || file("auto.cnf"));
}

// What an unfinished run wrote as my.cnf went with its repair and a reset's with the
// reset: one still there is not this run's to replace.
Status check_no_config(const fs::path& config) {
  if (!entry_exists(config)) return {};
  return Error(fmt::format("配置文件已存在: {}，它不是这次初始化写的，不会被覆盖；请移走它或使用重置功能",
                           quoted_file(config)));
}

// my.cnf, written new and listed.
Status write_config(const fs::path& root, const fs::path& config, const std::string& text) {
  if (auto st = check_no_config(config); !st) return st;
  if (auto st = lifecycle::make_noted_file(root, config, text, 0644); !st) return st.error().context("写入配置文件失败");
  return {};
}

}  // namespace

Status MysqlService::initialise_folder(const Located& at, const MysqlInitOptions& options) const {
  const auto module = engine_.type;
  const MyCnfPaths paths{options.data.empty() ? at.folder.data() : options.data,
                         options.logs.empty() ? at.folder.logs() : options.logs, at.folder.tmp()};
  // Only a missing or empty data folder is filled, checked before the ledger: what a
  // failed run leaves must be told from what was there.
  if (auto st = check_data_choice(at.folder, paths.data, true); !st) return st;
  if (auto st = check_no_config(at.folder.config()); !st) return st;
  const bool filling = lifecycle::folder_state(paths.data) == lifecycle::FolderState::Empty;
  const fs::path error_log = paths.logs / "error.log";
  // The temporary server writes its log, and the folder's tmp/, through no link either.
  if (auto st = clear_server_files(at, error_log); !st) return st;
  auto text = my_cnf_text(engine_, paths, options.port, options.bind_address);
  if (!text) return std::move(text).error().context("写入配置文件失败");
  // Until the ledger goes, the folder counts as not initialised; it lists what this run
  // makes, before it is made, and a redo removes that alone.
  const fs::path& root = at.folder.root;
  if (auto st = lifecycle::begin_initialisation(root); !st) return st;
  log::info(module, "创建目录结构...");
  for (const auto& dir : {paths.logs, paths.tmp})
    if (auto st = lifecycle::make_noted_folder(root, dir); !st) return st;
  if (auto st = filling ? lifecycle::note_filling(root, paths.data) : lifecycle::make_noted_folder(root, paths.data); !st)
    return st;
  log::info(module, "创建配置文件...");
  if (auto st = write_config(root, at.folder.config(), *text); !st) return st;
  if (!entry_exists(error_log))
    if (auto st = lifecycle::make_noted_file(root, error_log, "", 0600); !st) return st;
  // The programs fill folders of the run's own: the data in one inside the data folder,
  // moved into place at the end; their temporary files and sockets in one in tmp/.
  auto data = lifecycle::make_scratch(root, paths.data / lifecycle::kFillScratch);
  if (!data) return std::move(data).error();
  auto work = lifecycle::make_scratch(root, paths.tmp / (MysqlDataFolder::kInitFolderPrefix + new_uuid().substr(0, 6)));
  if (!work) return std::move(work).error();
  log::info(module, "初始化数据目录...");
  if (auto st = fill_data_folder(at, data->path(), work->path()); !st) return st;
  log::info(module, "启动临时服务器设置 root 密码...");
  if (auto st = set_root_password(at, options.root_password, error_log, {data->path(), work->path()}); !st) return st;
  if (auto st = lifecycle::place_scratch(root, *data, paths.data); !st) return st;
  // The ledger stays: a reset empties a data folder elsewhere only when this run made or filled it.
  return lifecycle::end_initialisation(root, lifecycle::MadeList::Kept);
}

Status MysqlService::fill_data_folder(const Located& at, const fs::path& data, const fs::path& work) const {
  const std::string datadir = "--datadir=" + data.string();
  const std::string basedir = "--basedir=" + at.install.string();
  ProcessOptions run;
  // --no-defaults: the machine's and the user's option files must not change the folder.
  const fs::path script = engine_.install_db_script.empty() ? fs::path() : at.install / engine_.install_db_script;
  if (!script.empty() && path_exists(script)) {
    run.argv = {script.string(), "--no-defaults", datadir, basedir};
  } else {
    run.argv = {at.place.program().string(), "--no-defaults", "--initialize-insecure", datadir, basedir};
  }
  run.cwd = at.folder.root.string();
  // The bootstrap server's temporary tables go to a folder of this run: in a shared one,
  // two records initialised at once removed each other's ("Can't find file '#sql-temptable…").
  run.env_set = {{"TMPDIR", work.string()}};
  run.timeout = 10min;
  run_control::die_with_starter(run.argv);
  auto out = run_process(run);
  if (!out) return std::move(out).error();
  if (!out->success()) return Error("初始化数据目录失败: " + program_said(*out));
  return {};
}

Status MysqlService::set_root_password(const Located& at, const std::string& password, const fs::path& log,
                                       const MysqlInitFolders& run) const {
  // Privilege checks are off while this server runs: it listens on a socket in a folder
  // only we can enter (the private runtime folder, where the path stays short whatever
  // the data root), and on no TCP port. It works on the data the run is making, before
  // that is moved into place.
  auto prepared = mysql_socket::prepare(engine_.type, at.folder.root, mysql_socket::Use::Initialisation);
  if (!prepared) return std::move(prepared).error().context_with_cause("启动临时服务器失败");
  const fs::path socket = *prepared;
  run_control::Launch launch;
  launch.argv = {at.place.program().string(), std::string(at.place.rule().config_option) + at.folder.config().string(),
                 "--datadir=" + run.data.string(), "--tmpdir=" + run.work.string(), "--skip-grant-tables",
                 "--skip-networking", "--loose-mysqlx=OFF", "--socket=" + socket.string(),
                 "--pid-file=" + (run.work / "pid").string()};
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
  ready.log_levels = lifecycle::log_levels(service_type());
  ready.pid_file = run.work / "pid";
  ready.timeout = 120s;
  Status result = run_control::wait_until_ready(*pid, at.place.identity(), ready, launch.log_file);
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
    auto stopped = run_control::stop_server(*pid, at.place.identity(), at.place.rule().stop);
    if (!stopped && result) result = std::move(stopped).error().context("停止临时服务器失败");
  }
  return result;
}

Status MysqlService::clear_half_done(const Located& at) const {
  // An older release's ledger lists nothing: the record folder's own entries stand for it.
  const std::array<fs::path, 4> layout{at.folder.data(), at.folder.logs(), at.folder.tmp(), at.folder.config()};
  return lifecycle::clear_half_done(at.folder.root, at.place, layout);
}

Status MysqlService::reset_record_data(const Located& at) const {
  if (auto st = clear_half_done(at); !st) return st;
  // A data folder elsewhere is emptied only while it holds the record's database: my.cnf
  // may have been edited by hand to name another, which is refused, and a folder holding
  // the record's or the home folder is never emptied.
  const fs::path& root = at.folder.root;
  if (auto data = named_data_folder(at)) {
    const auto state = lifecycle::folder_state(*data);
    if (state != lifecycle::FolderState::Missing && state != lifecycle::FolderState::Empty &&
        !path_within(*data, root)) {
      if (auto st = check_data_choice(at.folder, *data, false); !st) return st;
      auto ours = record_database(root, *data);
      if (!ours) return std::move(ours).error();
      if (!*ours)
        return Error(fmt::format("my.cnf 指定的数据目录 {} 不是该服务初始化的 {} 数据库，重置不会清空它；"
                                 "请检查 my.cnf 中的 datadir 后重试",
                                 quoted_path(to_utf8_lossy(data->string())), engine_.display));
      log::info(engine_.type, "清空数据目录: {}", quoted_path(to_utf8_lossy(data->string())));
      if (auto st = lifecycle::empty_but_record(*data, at.place); !st) return st;
    }
  }
  // The record folder's own entries; service.json, the lock and anything else stay.
  const fs::path only[] = {root};
  lifecycle::end_strays(at.place, only);
  for (const auto& entry : {at.folder.config(), at.folder.data(), at.folder.logs(), at.folder.tmp(),
                            lifecycle::initialised_list(root)}) {
    if (TreeRemoval gone = remove_tree(entry); !gone.whole())
      return Error(fmt::format("删除失败 {}: {}", quoted_file(entry), removal_summary(gone)));
  }
  return {};
}

namespace {

constexpr std::string_view kResetKept = "重置已取消，没有删除任何文件";

// A folder to be made: its nearest existing folder must let this user make it.
Status check_creatable(const fs::path& data) {
  fs::path at = data;
  while (at.has_relative_path() && !entry_exists(at)) at = at.parent_path();
  if (::access(at.c_str(), W_OK | X_OK) == 0) return {};
  return Error(fmt::format("{}: 无法创建数据目录 {} ({}: {})", kResetKept, quoted_file(data), quoted_file(at),
                           std::strerror(errno)));
}

}  // namespace

Status MysqlService::check_reset(const Located& at, const fs::path& new_data) const {
  const fs::path& root = at.folder.root;
  // A data folder away from the record's folder that is missing or empty while the record
  // is initialised is a disk not mounted: a new database there would be hidden by it.
  if (initialised_at(at)) {
    const fs::path data = named_data_folder(at).value_or(at.folder.data());
    if (!path_within(data, root)) {
      switch (lifecycle::folder_state(data)) {
        case lifecycle::FolderState::Missing:
          return Error(fmt::format("{}: 数据目录不存在: {}，如果它在未挂载的磁盘上，请先挂载", kResetKept, quoted_file(data)));
        case lifecycle::FolderState::Empty:
          return Error(fmt::format("{}: 数据目录为空: {}，如果它在未挂载的磁盘上，请先挂载", kResetKept, quoted_file(data)));
        default: break;
      }
    }
  }
  // Whatever the reset would remove, it removes whole: a disk or bind mount inside refuses it.
  std::vector<fs::path> doomed{at.folder.config(), at.folder.data(), at.folder.logs(), at.folder.tmp()};
  if (auto data = named_data_folder(at); data && !path_within(*data, root)) {
    std::error_code ec;
    for (fs::directory_iterator it(*data, ec), end; !ec && it != end; it.increment(ec)) doomed.push_back(it->path());
  }
  for (const auto& entry : doomed) {
    if (TreeRemoval stays = removal_preview(entry); !stays.whole())
      return Error(fmt::format("{}: 这些不会被删除: {}", kResetKept, left_entries(stays)));
  }
  if (!path_within(new_data, root) && !entry_exists(new_data)) return check_creatable(new_data);
  return {};
}

Status MysqlService::initialise_anew(const Located& at, const MysqlInitOptions& options) const {
  if (lifecycle::half_initialised(at.folder.root)) {
    log::warn(engine_.type, "{} 数据目录的上次初始化没有完成，清理后重新初始化: {}", engine_.display,
              quoted_path(at.folder.root.string()));
    if (auto st = clear_half_done(at); !st) return st;
  }
  return initialise_folder(at, options);
}

Result<CommandResponse> MysqlService::initialize(const std::string& environment_id, const ServiceData& record,
                                                 const std::string& root_password,
                                                 const std::optional<std::string>& port,
                                                 const std::optional<std::string>& bind_address, bool reset) const {
  const auto module = engine_.type;
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  if (!path_exists(at->place.program()))
    return CommandResponse::fail(fmt::format("{} {} 未安装，请先下载并安装", engine_.display, record.version));
  // The call's own values are checked before anything is touched, a reset included: a
  // password the client's option file cannot hold would lock every client command out.
  if (auto text = client_password_text(root_password); !text) return std::move(text).error();
  if (port)
    if (auto st = check_port(*port); !st) return std::move(st).error();
  if (bind_address)
    if (auto st = check_bind_address(*bind_address); !st) return std::move(st).error();
  // Held from the running check to the last file: no start or second run meets the folder.
  // The settings are the stored record's.
  auto held = lifecycle::lock_stored(environment_id, record, service_type());
  if (!held) return std::move(held).error();
  // The record's settings, unless the call names a port or bind address of its own.
  MysqlInitOptions options = init_options(*at, held->record);
  options.root_password = root_password;
  if (port) options.port = *port;
  if (bind_address) options.bind_address = *bind_address;
  if (auto st = check_port(options.port); !st) return std::move(st).error();
  if (auto st = check_bind_address(options.bind_address); !st) return std::move(st).error();
  if (auto st = check_paths(*at, held->record, root_limits::Use::Initialise); !st) return std::move(st).error();
  if (auto pid = lifecycle::server_pid(at->place))
    return CommandResponse::fail(fmt::format("{} 服务正在运行 (pid {})，请先停止服务再初始化", engine_.display, *pid));
  if (reset) {
    if (auto st = check_reset(*at, options.data); !st) return std::move(st).error();
    log::info(module, "重置模式：清理现有数据...");
    if (auto st = reset_record_data(*at); !st) return std::move(st).error();
  } else if (initialised_at(*at)) {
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
