#include "manager/environment_manager.hpp"
#include "manager/server_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/shown_text.hpp"
#include "core/time.hpp"
#include "manager/record_files.hpp"
#include "manager/shell_lines.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEnvironmentFile = "environment.json";

Status check_id(const Environment& env) { return check_folder_name(env.id, "环境 ID"); }

Status check_environment_texts(const Environment& env) {
  for (const auto& [text, what] : {std::pair{&env.name, "环境名称"}, std::pair{&env.id, "环境 ID "}}) {
    if (has_control_byte(*text)) {
      return Error(fmt::format("{}不能包含换行、回车、制表符等控制字符: {}", what, quoted_input(*text)));
    }
  }
  return {};
}

Result<Environment> read_environment(const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return std::move(text).error().context("读取环境配置文件失败");
  auto env = file_read(*text, std::type_identity<Environment>{});
  if (!env) return std::move(env).error().context("解析环境配置失败");
  return env;
}

}  // namespace

Result<EnvironmentManager::Handle> EnvironmentManager::global() {
  static std::mutex creation;
  static auto* instance = new Handle();  // leaked: no destructor races a worker at exit
  std::scoped_lock lock(creation);
  if (!*instance) *instance = std::make_shared<Guarded<EnvironmentManager>>();
  return *instance;
}

Result<std::vector<Environment>> EnvironmentManager::get_all_environments() const {
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  std::vector<Environment> list;
  if (!exists_on_disk(folders->envs)) return list;
  std::error_code ec;
  fs::directory_iterator it(folders->envs, ec);
  if (ec) return Error(ec.message()).context("读取环境文件夹失败");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const fs::path file = it->path() / kEnvironmentFile;
    if (!exists_on_disk(file)) continue;
    auto env = read_environment(file);
    if (!env) {
      log::error(log_module::kEnvironment, "读取环境配置失败: {}, 错误: {}", quoted_path(it->path().string()),
                 env.error().message());
      continue;
    }
    list.push_back(std::move(*env));
  }
  if (ec) return Error(ec.message()).context("读取目录项失败");
  sort_for_listing(list);
  return list;
}

namespace {

constexpr const char* kStoreLock = ".environments";           // .environments.lock
constexpr const char* kDeletedEnvironments = ".deleted-environments";

// The environment's file text and its place below the data root, its folder made.
struct EnvironmentFile {
  std::string text;
  fs::path file;
};
Result<EnvironmentFile> environment_file(const ManagerHooks& hooks, const Environment& env) {
  auto folders = hooks.folders();
  if (!folders) return std::move(folders).error();
  // A record the listing could not read back would vanish from it: refuse it unwritten.
  std::string text = to_file_text(env);
  if (auto back = file_read(text, std::type_identity<Environment>{}); !back) {
    return Error("元数据无法保存: " + back.error().message());
  }
  const fs::path folder = folders->envs / env.id;
  if (auto ok = check_place_is_file(folder / kEnvironmentFile); !ok)
    return std::move(ok).error().context("写入环境配置文件失败");
  if (auto ok = create_folder(folder); !ok) return std::move(ok).error().context("创建环境文件夹失败");
  return EnvironmentFile{std::move(text), folder / kEnvironmentFile};
}

EnvironmentResult refused(std::string message) { return EnvironmentResult{false, std::move(message), std::nullopt}; }

std::string deleted_message(const Environment& env) {
  return fmt::format("该环境已删除: {} (ID: {})，请刷新后重试", shown_input(env.name), shown_input(env.id));
}

std::string missing_message(const Environment& env) {
  return fmt::format("环境不存在: {} (ID: {})，请刷新后重试", shown_input(env.name), shown_input(env.id));
}

template <class Stored>
std::string not_stored_message(const Stored& stored, const Environment& env) {
  if (stored.deleted) return deleted_message(env);
  if (!stored.unreadable.empty()) return stored.unreadable;
  return missing_message(env);
}

}  // namespace

Result<FileLock> EnvironmentManager::lock_store() const {
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  if (auto ok = create_folder(folders->envs); !ok) return std::move(ok).error().context("锁定环境存储失败");
  auto lock = FileLock::acquire(folders->envs / kStoreLock);
  if (!lock) return std::move(lock).error().context_with_cause("锁定环境存储失败");
  return lock;
}

Result<EnvironmentManager::Stored> EnvironmentManager::read_stored(const std::string& id) const {
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  Stored stored;
  stored.deleted = listed_in(folders->envs / kDeletedEnvironments, id);
  const fs::path file = folders->envs / id / kEnvironmentFile;
  if (!entry_exists(file)) return stored;
  auto env = read_environment(file);
  if (!env) {
    stored.unreadable = env.error().message();
  } else if (env->id == id) {  // a file carrying another id (copied by hand) is not this one
    stored.env = std::move(*env);
  }
  return stored;
}

Result<EnvironmentResult> EnvironmentManager::with_stored(
    const Environment& env, const std::function<Result<EnvironmentResult>(const Stored&)>& body) const {
  if (auto ok = check_id(env); !ok) return std::move(ok).error();
  auto lock = lock_store();
  if (!lock) return std::move(lock).error();
  auto stored = read_stored(env.id);
  if (!stored) return std::move(stored).error();
  return body(*stored);
}

Result<EnvironmentResult> EnvironmentManager::save_environment(const Environment& env) const {
  if (auto ok = check_id(env); !ok) return std::move(ok).error();
  if (auto ok = check_environment_texts(env); !ok) return std::move(ok).error();
  return with_stored(env, [&](const Stored& stored) -> Result<EnvironmentResult> {
    // A stored environment takes the caller's record; one never stored is made; a deleted
    // one stays deleted (its id is never stored again). The command line's mark moves only
    // with `quoma env activate`: a page copy read before it moved keeps it where it is.
    if (stored.deleted) return refused(deleted_message(env));
    if (!stored.env) return write_environment(env);
    Environment kept = env;
    kept.isDefault = stored.env->isDefault;
    return write_environment(kept);
  });
}

Result<EnvironmentResult> EnvironmentManager::write_environment(const Environment& env) const {
  if (auto ok = check_id(env); !ok) return std::move(ok).error();
  auto prepared = environment_file(hooks_, env);
  if (!prepared) return std::move(prepared).error();
  const auto& [text, file] = *prepared;
  log::debug(log_module::kEnvironment, "环境配置文件路径: {}", quoted_path(file.string()));
  if (auto ok = replace_file(file, text); !ok) {
    return std::move(ok).error().context("写入环境配置文件失败");
  }
  log::info(log_module::kEnvironment, "环境配置已保存: {} ({})", env.name, env.id);
  return EnvironmentResult{true, "环境配置已保存", to_page_json(env)};
}

Result<EnvironmentResult> EnvironmentManager::create_environment(const Environment& env) const {
  if (auto ok = check_id(env); !ok) return std::move(ok).error();
  if (auto ok = check_environment_texts(env); !ok) return std::move(ok).error();
  return with_stored(env, [&](const Stored& stored) -> Result<EnvironmentResult> {
    if (stored.deleted) return refused(deleted_message(env));
    auto prepared = environment_file(hooks_, env);
    if (!prepared) return std::move(prepared).error();
    const auto& [text, file] = *prepared;
    // An id names one environment: the file is linked into place only where none is, so a
    // create never replaces a stored environment (one unreadable included).
    auto written = TemporaryFile::write(file, text);
    if (!written) return std::move(written).error().context("写入环境配置文件失败");
    if (::link(written->path().c_str(), file.c_str()) != 0) {
      if (errno != EEXIST)
        return Error(quoted_path(file.string()) + ": " + std::strerror(errno)).context("写入环境配置文件失败");
      const std::string name = stored.env ? stored.env->name : env.id;
      return refused(fmt::format("环境已存在: {} (ID: {})，请使用其他 ID", shown_input(name), env.id));
    }
    log::info(log_module::kEnvironment, "环境已创建: {} ({})", env.name, env.id);
    return EnvironmentResult{true, fmt::format("环境 '{}' 创建成功", shown_input(env.name)),
                             Json{{"environment", to_page_json(env)}}};
  });
}

Result<EnvironmentResult> EnvironmentManager::delete_environment(const Environment& env) const {
  if (auto ok = check_id(env); !ok) return std::move(ok).error();
  auto lock = lock_store();
  if (!lock) return std::move(lock).error();
  return delete_held(env, *lock);
}

Result<EnvironmentResult> EnvironmentManager::delete_held(const Environment& env, const FileLock& held) const {
  (void)held;  // the caller's: this process holds the store's lock
  if (auto ok = check_id(env); !ok) return std::move(ok).error();
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  log::info(log_module::kEnvironment, "开始删除环境: {} ({})", env.name, env.id);
  // The store decides: an environment that is not stored is not deleted (nor its folder
  // made up from the caller's copy), and whether it is active is the file's say.
  const fs::path file = folders->envs / env.id / kEnvironmentFile;
  if (!exists_on_disk(file)) return refused("删除环境失败: 环境不存在: " + env.id);
  auto stored = read_environment(file);
  if (!stored) return refused("删除环境失败: " + stored.error().message());
  // Its records' servers would lose their folders while they run.
  auto hold = hold_stopped_environment(env.id);
  if (!hold) return refused("删除环境失败: " + hold.error().message());
  if (stored->status == EnvironmentStatus::Active) {
    auto off = switch_environment(stored->clone(), false);
    if (!off) return std::move(off).error();
    if (!off->success) return refused("删除环境失败: " + off->message);
  }
  // Noted before the folder goes: a removal that stops half-way leaves no environment a
  // stale copy could bring back.
  if (auto ok = note_in_list(folders->envs / kDeletedEnvironments, env.id); !ok)
    return std::move(ok).error().context("删除环境失败: 记录已删除的环境失败");
  const fs::path folder = folders->envs / env.id;
  if (exists_on_disk(folder)) {
    if (auto ok = remove_record_folder(folder, kEnvironmentFile); !ok)
      return std::move(ok).error().context("删除环境文件夹失败");
    log::info(log_module::kEnvironment, "环境文件夹已删除: {}", env.id);
  }
  return EnvironmentResult{true, "环境已删除", std::nullopt};
}

Result<bool> EnvironmentManager::is_environment_exists(const Environment& env) const {
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  // A name that cannot be a folder of its own names no environment.
  if (!is_safe_folder_name(env.id)) return false;
  return exists_on_disk(folders->envs / env.id / kEnvironmentFile);
}

Result<EnvironmentResult> EnvironmentManager::activate_environment(const Environment& env) const {
  return with_stored(env, [&](const Stored& stored) -> Result<EnvironmentResult> {
    if (!stored.env) return refused("激活失败: " + not_stored_message(stored, env));
    return switch_environment(stored.env->clone(), true);
  });
}

Result<EnvironmentResult> EnvironmentManager::deactivate_environment(const Environment& env) const {
  return with_stored(env, [&](const Stored& stored) -> Result<EnvironmentResult> {
    if (!stored.env) return refused("停用失败: " + not_stored_message(stored, env));
    // Every record's server is looked at before the block is touched: a server that runs
    // refuses the whole switch-off, leaving the profiles and the records as they were.
    auto hold = hold_stopped_environment(env.id);
    if (!hold) return refused("停用失败: " + hold.error().message());
    return switch_environment(stored.env->clone(), false);
  });
}

Result<EnvironmentResult> EnvironmentManager::make_default_held(const std::string& id, const FileLock& held) const {
  (void)held;  // the caller's: this process holds the store's lock
  auto all = get_all_environments();
  if (!all) return std::move(all).error();
  const auto target = std::find_if(all->begin(), all->end(), [&](const Environment& e) { return e.id == id; });
  if (target == all->end()) return refused("环境不存在: " + id);
  // The target last: a failing save of another leaves it marked too, and the first marked
  // in listing order is the current one.
  for (const auto& env : *all) {
    if (env.id == id || env.isDefault != true) continue;
    Environment copy = env.clone();
    copy.isDefault = false;
    copy.updatedAt = now_rfc3339();
    if (auto saved = write_environment(copy); !saved) {
      log::warn(log_module::kEnvironment, "取消默认环境失败: {} ({}): {}", env.name, env.id, saved.error().message());
    }
  }
  Environment chosen = target->clone();
  chosen.isDefault = true;
  chosen.updatedAt = now_rfc3339();
  return write_environment(chosen);
}

Result<EnvironmentResult> EnvironmentManager::switch_environment(Environment env, bool activate) const {
  // Everything that can refuse the call is checked before the shared block is touched:
  // a refused activation must not have removed the previous echo line already.
  if (auto ok = check_id(env); !ok) return std::move(ok).error();
  if (activate) {
    if (auto line = shell_lines::echo_line(env.name, env.id); !line) {
      return std::move(line).error().context_with_cause("添加echo环境信息失败");
    }
  }
  auto shell = hooks_.shell();
  if (!shell) return std::move(shell).error();
  auto guard = (*shell)->lock();
  if (!guard) return std::move(guard).error();
  // The block emptied and the echo line written as one change of both profiles; the
  // environment's status saved only once they hold it, else they are put back.
  ShellManager::BlockChange change;
  change.clear("清除shell环境块失败");
  if (activate) change.add_echo_environment(env.name, env.id, "添加echo环境信息失败");
  auto undo = (*guard)->apply_undoable(change);
  if (!undo) return std::move(undo).error();
  env.status = activate ? EnvironmentStatus::Active : EnvironmentStatus::Inactive;
  env.updatedAt = now_rfc3339();
  auto saved = write_environment(env);
  if (!saved || !saved->success) {
    // The reply shows the outermost message alone: the file and the cause go in it, and
    // a profile that could not be put back, since it keeps the change.
    std::string why = saved ? saved->message : saved.error().full();
    if (auto back = (*guard)->restore(*undo); !back) {
      log::error(log_module::kEnvironment, "{}", back.error().message());
      why += "；" + back.error().message();
    }
    if (!saved) return Error(why);
    return EnvironmentResult{false, why, std::nullopt};
  }
  return EnvironmentResult{true, activate ? "环境已激活" : "环境已停用", to_page_json(env)};
}

Status initialize_environment_manager() {
  try {
    auto manager = EnvironmentManager::global();
    if (manager) {
      log::info(log_module::kEnvironment, "环境管理器初始化成功");
      return {};
    }
  } catch (...) {
  }
  log::error(log_module::kEnvironment, "环境管理器初始化失败: EnvironmentManager::global() 发生 panic");
  return Error("环境管理器初始化失败");
}

}  // namespace quoma
