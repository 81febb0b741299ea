/*
 * Keeps the configuration in force in step with its file and with the folders of the data root it
 * names. A change that copies nothing goes through set_app_config; one for which moves_data_root
 * answers true is refused there and takes begin_move, commit_move and end_move instead. Both ways
 * end in write_file, which records the stamp of what it wrote, and reread_if_changed compares that
 * stamp with the disk to notice a write by another process. The free functions at the end reach
 * the shared instance through global(), lock it and hand out copies.
 */
#include "manager/app_config_manager.hpp"

#include <mutex>
#include <optional>

#include "core/home.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/app_config_file.hpp"
#include "manager/data_root_rules.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// A path that exists ends this before anything is touched, so repeating it for the same root
// changes nothing. Missing parents are created too, and `what` becomes the context of the system's
// error.
Status make_folder(const fs::path& path, std::string what) {
  if (path_exists(path)) return {};
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error(ec.message()).context(std::move(what));
  return {};
}

// How many DataRootReadPass objects this thread holds. A count rather than a flag lets passes
// nest: with two alive, the end of the inner one goes from 2 to 1 and the thread may still read.
thread_local int t_read_passes = 0;

// The new root with its two folders, for a change of root that copies nothing.
Status make_new_root(const std::string& old_text, const std::string& new_text) {
  log::info(log_module::kAppConfig, "检测到 .quoma 路径变更，从 {} 迁移到 {}", old_text, new_text);
  const fs::path new_root(new_text);
  // The root is made on its own first so that its failure carries its own message; creating
  // services would otherwise make the root along the way and report the wrong folder.
  if (auto ok = make_folder(new_root, "创建新 .quoma 目录失败: " + new_text); !ok) return ok;
  for (const char* name : {"services", "envs"}) {
    fs::path folder = new_root / name;
    auto what = fmt::format("创建 {} 目录失败: {}", name, quoted_path(folder.string()));
    if (auto ok = make_folder(folder, what); !ok) return ok;
  }
  if (path_exists(fs::path(old_text))) {
    log::info(log_module::kAppConfig, "新旧 .quoma 路径指向同一目录，无需迁移");
  }
  return {};
}

std::string folder_text(const std::string& root, const char* name) {
  return to_utf8_lossy((fs::path(root) / name).string());
}

}  // namespace

Result<AppConfigManager> AppConfigManager::create(const fs::path& home) {
  fs::path config_path = home / ".quoma.json";
  auto loaded = load_app_config_file(config_path, home);
  if (!loaded) return std::move(loaded).error();
  AppConfig config = std::move(loaded->config);
  // Done before the configuration is handed to the instance, as on the other ways in
  // (set_app_config, reread_if_changed, commit_move), so config_ holds synced fields whichever way
  // it was set.
  sync_last_used_fields(config);
  fs::path root(config.quoma_folder);
  if (auto ok = make_folder(root, "创建 .quoma 目录失败"); !ok) return std::move(ok).error();
  if (auto ok = make_folder(root / "services", "创建 services 目录失败"); !ok) return std::move(ok).error();
  if (auto ok = make_folder(root / "envs", "创建 envs 目录失败"); !ok) return std::move(ok).error();
  // `loaded->config` was moved from above; the constructor takes just the replaceable flag and the
  // stamp out of `loaded`.
  return AppConfigManager(std::move(config), std::move(config_path), std::move(*loaded));
}

Result<AppConfigManager> AppConfigManager::create() {
  auto home = home_dir();
  if (!home) return Error("无法获取用户主目录");
  return create(*home);
}

Result<AppConfigManager::Handle> AppConfigManager::global() {
  static std::mutex creation;
  static auto* instance = new Handle();  // leaked: no destructor races a worker at exit
  // Held through the whole creation, so a second first caller waits and then finds the instance
  // instead of reading the file and making the folders again. A failure leaves the handle empty,
  // which is what makes the next call try again.
  std::scoped_lock lock(creation);
  if (*instance) return *instance;
  auto made = create();
  if (!made) return std::move(made).error();
  *instance = std::make_shared<Guarded<AppConfigManager>>(std::move(*made));
  return *instance;
}

bool AppConfigManager::moves_data_root(const AppConfig& config) const {
  if (config.quoma_folder == config_.quoma_folder) return false;
  const fs::path old_root(config_.quoma_folder), new_root(config.quoma_folder);
  // With the old root gone there is nothing to copy, so the change is a plain one even though the
  // texts differ.
  if (!path_exists(old_root)) return false;
  std::error_code ec;
  // A new root that does not exist yet makes equivalent fail and answer false, which counts as a
  // move. With /a/q in force, a missing /b/q gives true, while a link /b/q pointing to /a/q gives
  // false.
  return !fs::equivalent(old_root, new_root, ec);
}

Result<AppConfig> AppConfigManager::checked_change(AppConfig config) const {
  if (config.quoma_folder == config_.quoma_folder) return config;
  const fs::path home = config_path_.parent_path();
  // A relative path is named as given: its normal form would hide a "./".
  if (!fs::path(config.quoma_folder).is_absolute()) return check_data_root(config.quoma_folder, home).error();
  config.quoma_folder = normalised_data_root(config.quoma_folder);
  // Compared again after normalising: another spelling of the root in force is no change, and the
  // rules for a new root are not applied to it.
  if (config.quoma_folder == config_.quoma_folder) return config;
  if (auto ok = check_new_data_root(config.quoma_folder, config_.quoma_folder, home); !ok) {
    return std::move(ok).error();
  }
  return config;
}

Status AppConfigManager::set_app_config(AppConfig change) {
  if (moving_) return Error(std::string(kDataRootMoving));
  auto checked = checked_change(std::move(change));
  if (!checked) return std::move(checked).error();
  AppConfig config = std::move(*checked);
  // Tested on the checked configuration, whose root is in normal form, and before any folder is
  // created, so a refused change leaves no new root on the disk.
  if (moves_data_root(config)) return Error("数据目录迁移须先复制旧目录");
  const std::string old_text = config_.quoma_folder;
  sync_last_used_fields(config);
  if (old_text != config.quoma_folder) {
    if (auto made = make_new_root(old_text, config.quoma_folder); !made) return made;
  }
  // Put in force before the write, the reverse of commit_move. The folders of the new root exist
  // by now, so the paths built from it are usable even when the write fails and the caller gets
  // the error.
  config_ = std::move(config);
  log::debug(log_module::kAppConfig, "设置新配置: {}", config_.debug_text());
  return write_file(config_);
}

Status AppConfigManager::write_file(const AppConfig& config) {
  auto text = app_config_file_text(config);
  if (!text) return std::move(text).error().context("序列化配置失败");
  // Checked on each write, because replacing the file would destroy content of which no copy was
  // kept. The flag turns true again once reread_if_changed can read the file.
  if (!file_replaceable_) {
    return Error("原配置文件无法读取且未能留存副本，本次运行不覆盖它: " + quoted_path(config_path_.string()))
        .context_with_cause("写入配置文件失败");
  }
  auto written = write_app_config_file(config_path_, *text);
  if (!written) return std::move(written).error().context_with_cause("写入配置文件失败");
  // Without the new stamp, the next reread_if_changed would take this process's own write for a
  // change made elsewhere and read the file again.
  stamp_ = *written;
  return {};
}

void AppConfigManager::follow_file() {
  if (!moving_) reread_if_changed();
}

void AppConfigManager::reread_if_changed() {
  // The usual case costs one look at the file's stamp: no file lock and no parsing while nothing
  // has changed.
  if (file_stamp(config_path_) == stamp_) return;
  auto again = reread_app_config_file(config_path_, config_path_.parent_path());
  // Stored before the result is examined, so an unusable file is logged once and then left alone
  // until its stamp changes again. It is the stamp taken with the reread, not the one compared
  // above, since the file may have changed in between.
  stamp_ = again.stamp;
  if (!again.config) {
    log::warn(log_module::kAppConfig, "配置文件 {} 已被更改但无法使用，继续使用当前配置: {}",
              quoted_path(config_path_.string()), again.config.error().full());
    return;
  }
  AppConfig config = std::move(*again.config);
  sync_last_used_fields(config);
  if (config.quoma_folder != config_.quoma_folder) {
    log::info(log_module::kAppConfig, "配置文件已被其他进程更改，数据目录现为 {}", quoted_path(config.quoma_folder));
  }
  config_ = std::move(config);
  file_replaceable_ = true;  // it reads: writing over it loses nothing
}

Status AppConfigManager::begin_move() {
  if (moving_) return Error(std::string(kDataRootMoving));
  moving_ = true;
  return {};
}

Status AppConfigManager::commit_move(AppConfig config) {
  sync_last_used_fields(config);
  // The file goes first: if it cannot be written, config_ still names the old root and matches
  // what is on the disk. moving_ is left set either way; clearing it is the caller's end_move.
  if (auto ok = write_file(config); !ok) return ok;
  config_ = std::move(config);
  log::debug(log_module::kAppConfig, "设置新配置: {}", config_.debug_text());
  return {};
}

Status AppConfigManager::check_readable() const {
  if (moving_ && t_read_passes == 0) return Error(std::string(kDataRootMoving));
  return {};
}

// The counter belongs to the thread, so a pass must be destroyed on the thread that made it;
// otherwise one thread keeps its permission and the other's count drops below zero.
DataRootReadPass::DataRootReadPass() { ++t_read_passes; }
DataRootReadPass::~DataRootReadPass() { --t_read_passes; }

std::string AppConfigManager::get_services_folder() const {
  return folder_text(config_.quoma_folder, "services");
}

std::string AppConfigManager::get_envs_folder() const {
  return folder_text(config_.quoma_folder, "envs");
}

Result<std::string> AppConfigManager::get_app_config_folder_path() const {
  if (!config_path_.has_parent_path()) return Error("无法获取配置文件所在目录");
  return to_utf8_lossy(config_path_.parent_path().string());
}

Status initialize_config_manager() {
  try {
    auto manager = AppConfigManager::global();
    if (manager) {
      log::info(log_module::kAppConfig, "配置管理器初始化成功");
      return {};
    }
    log::error(log_module::kAppConfig, "配置管理器初始化失败: {}", manager.error().full());
  } catch (...) {
    // Exceptions stop here, so start-up sees one generic error whichever way the creation failed;
    // the detail is found in the log alone.
    log::error(log_module::kAppConfig, "配置管理器初始化失败: AppConfigManager::global() 发生 panic");
  }
  return Error("配置管理器初始化失败");
}

void follow_app_config() {
  auto manager = AppConfigManager::global();
  if (!manager) return;
  if (auto guard = (*manager)->lock()) (*guard)->follow_file();
}

Result<DataRootWriteHold> begin_data_root_write() {
  // A configuration that cannot be had is the command's own failure to report; the lock
  // beside where its file would be is held all the same.
  auto manager = AppConfigManager::global();
  fs::path home;
  if (manager) {
    // This guard ends with the block, before DataRootWriteHold::begin, so the configuration is not
    // kept locked while the hold is being obtained.
    auto guard = (*manager)->lock();
    if (!guard) return std::move(guard).error();
    home = (*guard)->config_path().parent_path();
  } else if (auto found = home_dir()) {
    home = *found;
  } else {
    return std::move(manager).error();
  }
  auto hold = DataRootWriteHold::begin(home);
  if (!hold || !manager) return hold;
  // Followed only once the hold is there. Doing it earlier would miss a move that another process
  // committed in between, and the writer would work on the old root.
  if (auto guard = (*manager)->lock()) (*guard)->follow_file();
  return hold;
}

namespace {

// Runs `read` under the configuration lock and returns its value after the lock is released, so
// `read` must return a copy and no reference into the manager.
template <class F>
auto with_config(F read) -> Result<decltype(read(std::declval<const AppConfigManager&>()))> {
  auto manager = AppConfigManager::global();
  if (!manager) return std::move(manager).error();
  auto guard = (*manager)->lock();
  if (!guard) return std::move(guard).error();
  return read(**guard);
}

// The check and the read share one lock, so a move cannot begin between them. An empty optional
// carries the refusal out of the callback, apart from the errors of with_config itself, and
// becomes kDataRootMoving here.
Result<std::string> readable_folder(std::string (AppConfigManager::*folder)() const) {
  auto read = with_config([folder](const AppConfigManager& m) -> std::optional<std::string> {
    if (!m.check_readable()) return std::nullopt;
    return (m.*folder)();
  });
  if (!read) return std::move(read).error();
  if (!*read) return Error(std::string(kDataRootMoving));
  return std::move(**read);
}

}  // namespace

Result<std::string> current_services_folder() { return readable_folder(&AppConfigManager::get_services_folder); }

Result<std::string> current_envs_folder() { return readable_folder(&AppConfigManager::get_envs_folder); }

// check_readable is not asked: the configuration as a value stays available during a move, unlike
// the two folders.
Result<AppConfig> current_app_config() {
  return with_config([](const AppConfigManager& m) { return m.get_app_config(); });
}

}  // namespace quoma
