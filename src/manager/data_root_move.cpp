#include "manager/data_root_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/scratch_names.hpp"
#include "core/unique_fd.hpp"
#include "manager/data_root_lock.hpp"
#include "manager/data_root_relocate.hpp"
#include "manager/data_root_rules.hpp"
#include "manager/tree_copy.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// The scratch folder inside the new root, which the copies go into. It stays until the
// configuration names the new root, so that a move killed before then is recognised.
constexpr std::string_view kScratchBase = ".quoma-move";
constexpr std::array<const char*, 2> kFolders = {"services", "envs"};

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

// A folder as the list of placed folders names it: a folder that has the same device,
// inode and (where the file system keeps one) birth time is the very one placed, not one
// made later under the same name.
struct FolderIdentity {
  std::uint64_t device = 0, inode = 0;
  std::int64_t born = 0;  // seconds * 1e9 + nanoseconds; 0 where unknown

  bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> folder_identity(const fs::path& path) {
  struct statx st{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0) {
    return std::nullopt;
  }
  if (!S_ISDIR(st.stx_mode)) return std::nullopt;
  FolderIdentity id{::makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, 0};
  if (st.stx_mask & STATX_BTIME) id.born = st.stx_btime.tv_sec * 1'000'000'000LL + st.stx_btime.tv_nsec;
  return id;
}

// The scratch folder's list of the folders the move renamed (or was about to rename) into
// the new root: one line "{name} {device} {inode} {born}" each, written before the rename.
constexpr const char* kPlacedList = "placed";

Status note_placed(const fs::path& scratch, const char* name) {
  auto id = folder_identity(scratch / name);
  if (!id) return system_error(quoted_path((scratch / name).string()), errno);
  const std::string line = fmt::format("{} {} {} {}\n", name, id->device, id->inode, id->born);
  UniqueFd fd(::open((scratch / kPlacedList).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid() || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return system_error(quoted_path((scratch / kPlacedList).string()), errno);
  }
  return {};
}

std::map<std::string, FolderIdentity> placed_by(const fs::path& scratch) {
  std::map<std::string, FolderIdentity> out;
  auto text = read_whole_file(scratch / kPlacedList);
  if (!text) return out;
  std::istringstream lines(*text);
  std::string name;
  FolderIdentity id;
  while (lines >> name >> id.device >> id.inode >> id.born) out[name] = id;
  return out;
}

// What killed moves left in one folder: their scratch folders, and the folders they had
// placed there that are still the very ones they placed.
struct Leftovers {
  std::vector<fs::path> scratch;
  std::vector<fs::path> placed;
};

// In the root in force only the scratch folders are leftovers: its services and envs are
// the data root's own, whoever placed them. A live move of another process keeps its own.
Leftovers leftovers_in(const fs::path& root, bool target) {
  Leftovers out;
  for (const auto& entry : scratch_entries(root, kScratchBase)) {
    if (entry.writer_alive && entry.writer != ::getpid()) continue;
    out.scratch.push_back(entry.path);
    if (!target) continue;
    for (const auto& [name, id] : placed_by(entry.path)) {
      if (std::find(kFolders.begin(), kFolders.end(), name) == kFolders.end()) continue;
      if (folder_identity(root / name) == id) out.placed.push_back(root / name);
    }
  }
  return out;
}

bool live_move_in(const fs::path& root) {
  auto entries = scratch_entries(root, kScratchBase);
  return std::any_of(entries.begin(), entries.end(),
                     [](const ScratchEntry& e) { return e.writer_alive && e.writer != ::getpid(); });
}

// Refuses a target inside the old root, one that is not a folder, one another live move
// uses and one holding services or envs that no killed move placed. Removes nothing:
// answers what killed moves left there.
Result<Leftovers> check_target(const fs::path& old_root, const std::string& new_text) {
  const fs::path target(new_text);
  if (path_within(resolved_path(target), resolved_path(old_root))) {
    return Error("新 .quoma 目录不能位于旧目录内: " + new_text);
  }
  std::error_code ec;
  if (!fs::exists(fs::status(target, ec))) return Leftovers{};
  if (!fs::is_directory(fs::status(target, ec))) {
    return Error(fmt::format("{}: {}", quoted_path(new_text), std::strerror(ENOTDIR)))
        .context("创建新 .quoma 目录失败: " + new_text);
  }
  if (live_move_in(target)) return Error("另一个迁移正在使用该目录: " + quoted_path(target.string()));
  Leftovers found = leftovers_in(target, true);
  for (const char* name : kFolders) {
    const bool placed = std::find(found.placed.begin(), found.placed.end(), target / name) != found.placed.end();
    if (entry_exists(target / name) && !placed) {
      return Error("新 .quoma 目录已包含 services 或 envs 文件夹: " + new_text);
    }
  }
  return found;
}

void clear_leftovers(const Leftovers& leftovers) {
  std::error_code ec;
  for (const auto& folder : leftovers.placed) {
    fs::remove_all(folder, ec);
    log::info(log_module::kAppConfig, "已清理中断的迁移放入的文件夹: {}", quoted_path(folder.string()));
  }
  for (const auto& scratch : leftovers.scratch) {
    fs::remove_all(scratch, ec);
    log::info(log_module::kAppConfig, "已清理中断的迁移留下的文件: {}", quoted_path(scratch.string()));
  }
}

Status check_running(const fs::path& old_root, const DataRootMoveHooks& hooks) {
  if (!hooks.running_servers) return {};
  DataRootReadPass pass;  // the servers' status reads the root in force, the old one
  auto running = hooks.running_servers(old_root);
  if (!running.empty()) return Error("以下服务正在运行，请先停止后再迁移数据目录: " + names_listed(running));
  return {};
}

Status check_quiet(const fs::path& old_root, const DataRootMoveHooks& hooks) {
  if (auto ok = check_running(old_root, hooks); !ok) return ok;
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

// The old root's two folders as the copy will find them (the lock keeps them as they are).
struct RootSurvey {
  std::uint64_t bytes = 0;
  std::vector<fs::path> links;
};

Result<RootSurvey> survey_root(const fs::path& old_root) {
  RootSurvey out;
  for (const char* name : kFolders) {
    const fs::path folder = old_root / name;
    // A linked folder itself: the copy would refuse it, and it leads wherever it leads.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec))) {
      out.links.push_back(folder);
      continue;
    }
    auto survey = survey_tree(folder);
    if (!survey) return std::move(survey).error().context(fmt::format("迁移 {} 文件夹失败", name));
    out.bytes += survey->bytes;
    out.links.insert(out.links.end(), survey->links.begin(), survey->links.end());
  }
  return out;
}

// Refuses links that lead to a folder outside the old root (a record or environment folder
// kept elsewhere, say): the copy would be a link to the same folder, whose configurations
// name the old root and whose server the new root would not know. A link to a file, within
// the root or dangling is copied as a link.
Status check_links(const fs::path& old_root, const std::vector<fs::path>& links) {
  const fs::path root = resolved_path(old_root);
  std::vector<std::string> leaving;
  for (const auto& link : links) {
    std::error_code ec;
    const fs::path target = fs::canonical(link, ec);
    if (ec || !fs::is_directory(target, ec) || path_within(target, root)) continue;
    leaving.push_back(fmt::format("{} -> {}", quoted_path(link.lexically_relative(old_root).string()),
                                  quoted_path(target.string())));
  }
  if (leaving.empty()) return {};
  constexpr std::size_t kShown = 10;
  std::string listed =
      names_listed(std::vector<std::string>(leaving.begin(), leaving.begin() + std::min(leaving.size(), kShown)));
  if (leaving.size() > kShown) listed += fmt::format(" 等 {} 个", leaving.size());
  return Error("以下符号链接指向数据目录之外的文件夹，迁移无法带走其中的内容，请先将其换成实际的文件夹或移除后再迁移数据目录: " +
               listed);
}

// The old root's two folders copied into `scratch`; a missing one is made empty.
Status copy_folders(const fs::path& old_root, const fs::path& new_root, const fs::path& scratch, std::uint64_t total,
                    const DataRootMoveHooks& hooks) {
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
    if (auto ok = note_placed(scratch, name); !ok) return std::move(ok).error().context(fmt::format("迁移 {} 文件夹失败", name));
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

// After the commit: the scratch folder holds only its list of placed folders.
void remove_scratch(const fs::path& scratch) {
  ::unlink((scratch / kPlacedList).c_str());
  ::rmdir(scratch.c_str());
}

Result<DataRootMoved> move_root(const AppConfigManager::Handle& manager, const std::string& old_text, AppConfig next,
                                const DataRootMoveHooks& hooks) {
  const std::string new_text = next.quoma_folder;
  const fs::path old_root(old_text), new_root(new_text);
  if (hooks.quiesce) hooks.quiesce();
  auto leftovers = check_target(old_root, new_text);
  if (!leftovers) return std::move(leftovers).error();
  if (auto ok = check_quiet(old_root, hooks); !ok) return std::move(ok).error();
  auto survey = survey_root(old_root);
  if (!survey) return std::move(survey).error();
  if (auto ok = check_links(old_root, survey->links); !ok) return std::move(ok).error();
  // Refused before the copy, not after it: what the servers or their files cannot take.
  if (hooks.servers_fit)
    if (auto ok = hooks.servers_fit(old_root, new_root); !ok) return std::move(ok).error();
  if (auto ok = check_relocatable(old_root, old_text, new_text); !ok) return std::move(ok).error();

  Undo undo;
  const fs::path scratch = new_root / scratch_name(kScratchBase);
  auto moved = [&]() -> Status {
    clear_leftovers(leftovers_in(old_root, false));
    clear_leftovers(*leftovers);
    if (auto ok = make_root(new_text, undo); !ok) return ok;
    if (::mkdir(scratch.c_str(), 0700) != 0) {
      return system_error(quoted_path(scratch.string()), errno).context("创建新 .quoma 目录失败: " + new_text);
    }
    undo.made_scratch(scratch);
    if (auto ok = copy_folders(old_root, new_root, scratch, survey->bytes, hooks); !ok) return ok;
    if (auto ok = relocate_copied_root(scratch, old_text, new_text); !ok) return std::move(ok).error().context("改写新目录中的路径失败");
    // Nothing can have started a server meanwhile (a start is a writer); this holds even
    // for one started past the lock.
    if (auto ok = check_running(old_root, hooks); !ok) return ok;
    if (auto ok = place_folders(scratch, new_root, undo); !ok) return ok;
    return commit_new_root(manager, std::move(next));
  }();
  if (!moved) {
    undo.run();
    log::error(log_module::kAppConfig, "迁移 .quoma 文件夹失败，已移除新目录中本次创建的内容: {}", moved.error().full());
    return std::move(moved).error();
  }
  remove_scratch(scratch);
  log::info(log_module::kAppConfig, ".quoma 文件夹迁移完成");

  DataRootMoved done;
  if (hooks.relocate_profiles) {
    if (auto ok = hooks.relocate_profiles(old_text, new_text); !ok) {
      log::error(log_module::kAppConfig, "Shell 配置文件中的环境变量未能改为新数据目录: {}", ok.error().full());
      done.profiles = std::move(ok).error();
    }
  }
  return done;
}

// The data root's lock, once the quick refusals have passed; then the root in force as the
// file says now, which must still be the one to move.
Result<DataRootMoveLock> lock_root(const AppConfigManager::Handle& manager, const std::string& old_text,
                                   const fs::path& home, const DataRootMoveHooks& hooks) {
  if (auto ok = check_quiet(fs::path(old_text), hooks); !ok) return std::move(ok).error();
  auto lock = DataRootMoveLock::acquire(home, hooks.writers_wait);
  if (!lock) return lock;
  auto guard = manager->lock();
  if (!guard) return std::move(guard).error();
  (*guard)->follow_file_in_move();
  const std::string now = (*guard)->get_app_config().quoma_folder;
  if (now != old_text) {
    return Error(fmt::format("数据目录已被其他 Quoma 进程更改为 {}，请确认后重新设置", quoted_path(now)));
  }
  return lock;
}

}  // namespace

Result<DataRootMoved> run_data_root_move(const AppConfigManager::Handle& manager, AppConfig next,
                                         const DataRootMoveHooks& hooks) {
  std::string old_text;
  fs::path home;
  {
    auto guard = manager->lock();
    if (!guard) return std::move(guard).error();
    old_text = (*guard)->get_app_config().quoma_folder;
    home = (*guard)->config_path().parent_path();
  }
  struct EndMove {
    const AppConfigManager::Handle& manager;
    ~EndMove() {
      if (auto guard = manager->lock()) (*guard)->end_move();
    }
  } end{manager};
  log::info(log_module::kAppConfig, "检测到 .quoma 路径变更，从 {} 迁移到 {}", old_text, next.quoma_folder);
  auto lock = lock_root(manager, old_text, home, hooks);
  if (!lock) return std::move(lock).error();
  return move_root(manager, old_text, std::move(next), hooks);
}

}  // namespace quoma
