#include "manager/data_root_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/scratch_names.hpp"
#include "manager/data_root_relocate.hpp"
#include "manager/tree_copy.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// The scratch folder inside the new root, which the copies go into. It stays until the
// configuration names the new root, so that a move killed before then is recognised.
constexpr std::string_view kScratchBase = ".quoma-move";
constexpr std::array<const char*, 2> kFolders = {"services", "envs"};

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

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string names_listed(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// What this move made, taken away again when it fails.
class Undo {
 public:
  void made_folder(fs::path path) { folders_.push_back(std::move(path)); }
  void made_scratch(fs::path path) { scratch_ = std::move(path); }
  void moved_in(fs::path path) { moved_.push_back(std::move(path)); }

  void run() {
    std::error_code ec;
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) fs::remove_all(*it, ec);
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir(it->c_str());
  }

 private:
  std::vector<fs::path> folders_, moved_;
  fs::path scratch_;
};

// Sends progress at most every 100 ms, and the last figure always.
class Meter {
 public:
  Meter(const DataRootMoveHooks& hooks, std::uint64_t total) : hooks_(hooks), total_(total) { send(0); }
  void at(std::uint64_t copied) {
    auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(100)) send(copied);
  }
  void done(std::uint64_t copied) { send(copied); }

 private:
  void send(std::uint64_t copied) {
    last_ = std::chrono::steady_clock::now();
    if (hooks_.progress) hooks_.progress(copied, std::max(total_, copied));
  }
  const DataRootMoveHooks& hooks_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_;
};

// Leftovers of a killed move in `root`: its scratch folder, and, when `root` is where that
// move was going (never the root in force), the folders it had renamed in already: those
// its scratch no longer holds. A live move of another process keeps its own.
Status clear_killed_move(const fs::path& root, bool target) {
  std::error_code ec;
  for (const auto& entry : scratch_entries(root, kScratchBase)) {
    if (entry.writer_alive && entry.writer != ::getpid()) {
      if (!target) continue;
      return Error("另一个迁移正在使用该目录: " + quoted_path(root.string()));
    }
    for (const char* name : kFolders) {
      if (target && !entry_exists(entry.path / name)) fs::remove_all(root / name, ec);
    }
    fs::remove_all(entry.path, ec);
    log::info(log_module::kAppConfig, "已清理中断的迁移留下的文件: {}", quoted_path(entry.path.string()));
  }
  return {};
}

Status check_target(const fs::path& old_root, const std::string& new_text) {
  const fs::path target(new_text);
  if (is_within(resolved(target), resolved(old_root))) {
    return Error("新 .quoma 目录不能位于旧目录内: " + new_text);
  }
  std::error_code ec;
  if (!fs::exists(fs::status(target, ec))) return {};
  if (!fs::is_directory(fs::status(target, ec))) {
    return Error(fmt::format("{}: {}", quoted_path(new_text), std::strerror(ENOTDIR)))
        .context("创建新 .quoma 目录失败: " + new_text);
  }
  if (auto ok = clear_killed_move(target, true); !ok) return ok;
  for (const char* name : kFolders) {
    if (entry_exists(target / name)) return Error("新 .quoma 目录已包含 services 或 envs 文件夹: " + new_text);
  }
  return {};
}

Status check_quiet(const fs::path& old_root, const DataRootMoveHooks& hooks) {
  if (hooks.running_servers) {
    DataRootReadPass pass;  // the servers' status reads the root in force, the old one
    auto running = hooks.running_servers(old_root);
    if (!running.empty()) return Error("以下服务正在运行，请先停止后再迁移数据目录: " + names_listed(running));
  }
  if (hooks.busy_installs) {
    auto busy = hooks.busy_installs();
    if (!busy.empty()) return Error("以下服务正在下载或安装，请等待完成后再迁移数据目录: " + names_listed(busy));
  }
  return {};
}

// The new root with the parents it lacks, each noted for the undo.
Status make_root(const std::string& new_text, Undo& undo) {
  std::vector<fs::path> missing;
  for (fs::path p(new_text); !p.empty() && !entry_exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      undo.made_folder(*it);
    } else if (errno != EEXIST) {
      return system_error(quoted_path(it->string()), errno).context("创建新 .quoma 目录失败: " + new_text);
    }
  }
  return {};
}

// The old root's two folders copied into `scratch`; a missing one is made empty.
Status copy_folders(const fs::path& old_root, const fs::path& new_root, const fs::path& scratch,
                    const DataRootMoveHooks& hooks) {
  std::uint64_t total = 0;
  for (const char* name : kFolders) {
    auto bytes = tree_bytes(old_root / name);
    if (!bytes) return std::move(bytes).error().context(fmt::format("迁移 {} 文件夹失败", name));
    total += *bytes;
  }
  Meter meter(hooks, total);
  TreeCopier copier([&meter](std::uint64_t copied) { meter.at(copied); });
  for (const char* name : kFolders) {
    const fs::path from = old_root / name, to = scratch / name;
    if (!entry_exists(from)) {
      if (::mkdir(to.c_str(), 0777) != 0) {
        return system_error(quoted_path((new_root / name).string()), errno)
            .context(fmt::format("创建 {} 目录失败: {}", name, quoted_path((new_root / name).string())));
      }
      continue;
    }
    log::info(log_module::kAppConfig, "迁移 {} 文件夹: {} -> {}", name, quoted_path(from.string()),
              quoted_path((new_root / name).string()));
    if (auto ok = copier.copy(from, to); !ok) return std::move(ok).error().context(fmt::format("迁移 {} 文件夹失败", name));
  }
  meter.done(copier.copied());
  return {};
}

Status place_folders(const fs::path& scratch, const fs::path& new_root, Undo& undo) {
  for (const char* name : kFolders) {
    const fs::path from = scratch / name, to = new_root / name;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      return system_error(quoted_path(to.string()), errno).context(fmt::format("迁移 {} 文件夹失败", name));
    }
    undo.moved_in(to);
  }
  return {};
}

Status commit_new_root(const AppConfigManager::Handle& manager, AppConfig next) {
  auto guard = manager->lock();
  if (!guard) return std::move(guard).error();
  return (*guard)->commit_move(std::move(next));
}

Status move_root(const AppConfigManager::Handle& manager, const std::string& old_text, AppConfig next,
                 const DataRootMoveHooks& hooks) {
  const std::string new_text = next.quoma_folder;
  const fs::path old_root(old_text), new_root(new_text);
  log::info(log_module::kAppConfig, "检测到 .quoma 路径变更，从 {} 迁移到 {}", old_text, new_text);
  if (hooks.quiesce) hooks.quiesce();
  (void)clear_killed_move(old_root, false);
  if (auto ok = check_target(old_root, new_text); !ok) return ok;
  if (auto ok = check_quiet(old_root, hooks); !ok) return ok;

  Undo undo;
  auto moved = [&]() -> Status {
    if (auto ok = make_root(new_text, undo); !ok) return ok;
    const fs::path scratch = new_root / scratch_name(kScratchBase);
    if (::mkdir(scratch.c_str(), 0700) != 0) {
      return system_error(quoted_path(scratch.string()), errno).context("创建新 .quoma 目录失败: " + new_text);
    }
    undo.made_scratch(scratch);
    if (auto ok = copy_folders(old_root, new_root, scratch, hooks); !ok) return ok;
    if (auto ok = relocate_copied_root(scratch, old_text, new_text); !ok) return std::move(ok).error().context("改写新目录中的路径失败");
    if (auto ok = place_folders(scratch, new_root, undo); !ok) return ok;
    if (auto ok = commit_new_root(manager, std::move(next)); !ok) return ok;
    ::rmdir(scratch.c_str());
    return {};
  }();
  if (!moved) {
    undo.run();
    log::error(log_module::kAppConfig, "迁移 .quoma 文件夹失败，已移除新目录中本次创建的内容: {}", moved.error().full());
    return moved;
  }
  log::info(log_module::kAppConfig, ".quoma 文件夹迁移完成");
  return {};
}

}  // namespace

Status run_data_root_move(const AppConfigManager::Handle& manager, AppConfig next, const DataRootMoveHooks& hooks) {
  std::string old_text;
  {
    auto guard = manager->lock();
    if (!guard) return std::move(guard).error();
    old_text = (*guard)->get_app_config().quoma_folder;
  }
  struct EndMove {
    const AppConfigManager::Handle& manager;
    ~EndMove() {
      if (auto guard = manager->lock()) (*guard)->end_move();
    }
  } end{manager};
  return move_root(manager, old_text, std::move(next), hooks);
}

}  // namespace quoma
