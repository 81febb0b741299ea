#include "manager/app_config_manager.hpp"

#include <mutex>

#include "core/home.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/app_config_file.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

Status make_folder(const fs::path& path, std::string what) {
  if (path_exists(path)) return {};
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error(ec.message()).context(std::move(what));
  return {};
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) out = fs::absolute(path, ec).lexically_normal();
  if (!out.has_filename() && out.has_parent_path()) out = out.parent_path();
  return out;
}

bool is_within(const fs::path& child, const fs::path& parent) {
  auto [p, c] = std::mismatch(parent.begin(), parent.end(), child.begin(), child.end());
  return p == parent.end();
}

// A new root inside the old services or envs folder would make the copy descend into
// its own target.
Status check_migration_target(const fs::path& old_root, const std::string& new_text) {
  fs::path target = resolved(new_text);
  for (const char* name : {"services", "envs"}) {
    if (is_within(target, resolved(old_root / name))) {
      return Error("新 .quoma 目录不能位于旧目录的 services 或 envs 文件夹内: " + new_text);
    }
  }
  return {};
}

Status copy_old_folder(const fs::path& old_root, const fs::path& new_root, const char* name) {
  fs::path from = old_root / name, to = new_root / name;
  if (!path_exists(from)) return {};
  log::info(log_module::kAppConfig, "迁移 {} 文件夹: {} -> {}", name, quoted_path(from.string()),
            quoted_path(to.string()));
  if (auto copied = copy_dir_all(from, to); !copied) {
    return std::move(copied).error().context(fmt::format("迁移 {} 文件夹失败", name));
  }
  return {};
}

Status move_data_root(const std::string& old_text, const std::string& new_text) {
  log::info(log_module::kAppConfig, "检测到 .quoma 路径变更，从 {} 迁移到 {}", old_text, new_text);
  const fs::path old_root(old_text), new_root(new_text);
  if (auto ok = check_migration_target(old_root, new_text); !ok) return ok;
  if (auto ok = make_folder(new_root, "创建新 .quoma 目录失败: " + new_text); !ok) return ok;
  for (const char* name : {"services", "envs"}) {
    fs::path folder = new_root / name;
    auto what = fmt::format("创建 {} 目录失败: {}", name, quoted_path(folder.string()));
    if (auto ok = make_folder(folder, what); !ok) return ok;
  }
  if (!path_exists(old_root)) return {};
  std::error_code ec;
  if (fs::equivalent(old_root, new_root, ec)) {
    // The same folder written differently: copying would read and write the same files.
    log::info(log_module::kAppConfig, "新旧 .quoma 路径指向同一目录，无需迁移");
    return {};
  }
  if (auto ok = copy_old_folder(old_root, new_root, "services"); !ok) return ok;
  if (auto ok = copy_old_folder(old_root, new_root, "envs"); !ok) return ok;
  log::info(log_module::kAppConfig, ".quoma 文件夹迁移完成");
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
  sync_last_used_fields(config);
  fs::path root(config.quoma_folder);
  if (auto ok = make_folder(root, "创建 .quoma 目录失败"); !ok) return std::move(ok).error();
  if (auto ok = make_folder(root / "services", "创建 services 目录失败"); !ok) return std::move(ok).error();
  if (auto ok = make_folder(root / "envs", "创建 envs 目录失败"); !ok) return std::move(ok).error();
  return AppConfigManager(std::move(config), std::move(config_path), loaded->file_replaceable);
}

Result<AppConfigManager> AppConfigManager::create() {
  auto home = home_dir();
  if (!home) return Error("无法获取用户主目录");
  return create(*home);
}

Result<AppConfigManager::Handle> AppConfigManager::global() {
  static std::mutex creation;
  static auto* instance = new Handle();  // leaked: no destructor races a worker at exit
  std::scoped_lock lock(creation);
  if (*instance) return *instance;
  auto made = create();
  if (!made) return std::move(made).error();
  *instance = std::make_shared<Guarded<AppConfigManager>>(std::move(*made));
  return *instance;
}

Status AppConfigManager::set_app_config(AppConfig config) {
  if (auto ok = check_quoma_folder(config); !ok) return ok;
  const std::string old_text = config_.quoma_folder;
  sync_last_used_fields(config);
  if (old_text != config.quoma_folder) {
    if (auto moved = move_data_root(old_text, config.quoma_folder); !moved) return moved;
  }
  config_ = std::move(config);
  log::debug(log_module::kAppConfig, "设置新配置: {}", config_.debug_text());
  auto text = app_config_file_text(config_);
  if (!text) return std::move(text).error().context("序列化配置失败");
  if (!file_replaceable_) {
    return Error("原配置文件无法读取且未能留存副本，本次运行不覆盖它: " + quoted_path(config_path_.string()))
        .context("写入配置文件失败");
  }
  if (auto ok = write_app_config_file(config_path_, *text); !ok) {
    return std::move(ok).error().context("写入配置文件失败");
  }
  return {};
}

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

Status copy_dir_all(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!path_exists(to)) {
    fs::create_directories(to, ec);
    if (ec) return Error(fmt::format("{}: {}", quoted_path(to.string()), ec.message()));
  }
  fs::directory_iterator it(from, ec);
  if (ec) return Error(fmt::format("{}: {}", quoted_path(from.string()), ec.message()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path source = it->path();
    const fs::path target = to / source.filename();
    auto type = it->symlink_status(ec).type();
    if (ec) return Error(fmt::format("{}: {}", quoted_path(source.string()), ec.message()));
    if (type == fs::file_type::directory) {
      if (auto ok = copy_dir_all(source, target); !ok) return ok;
      continue;
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error(fmt::format("{}: {}", quoted_path(source.string()), ec.message()));
  }
  if (ec) return Error(fmt::format("{}: {}", quoted_path(from.string()), ec.message()));
  return {};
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
    log::error(log_module::kAppConfig, "配置管理器初始化失败: AppConfigManager::global() 发生 panic");
  }
  return Error("配置管理器初始化失败");
}

namespace {

template <class F>
auto with_config(F read) -> Result<decltype(read(std::declval<const AppConfigManager&>()))> {
  auto manager = AppConfigManager::global();
  if (!manager) return std::move(manager).error();
  auto guard = (*manager)->lock();
  if (!guard) return std::move(guard).error();
  return read(**guard);
}

}  // namespace

Result<std::string> current_services_folder() {
  return with_config([](const AppConfigManager& m) { return m.get_services_folder(); });
}

Result<std::string> current_envs_folder() {
  return with_config([](const AppConfigManager& m) { return m.get_envs_folder(); });
}

Result<AppConfig> current_app_config() {
  return with_config([](const AppConfigManager& m) { return m.get_app_config(); });
}

}  // namespace quoma
