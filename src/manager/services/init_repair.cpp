// The repair of a half-done folder by its ledger, the strays a killed initialisation left,
// and a reset's emptying of a record's folder.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/home.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "core/tree_removal.hpp"
#include "core/utf8.hpp"
#include "manager/services/init_ledger.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr Listed kWholeKinds[] = {Listed::Made, Listed::Scratch, Listed::Placed};
constexpr std::size_t kNamesShown = 8;

bool plain_folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// An entry that holds nothing: an empty folder or an empty regular file.
bool holds_nothing(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (fs::is_directory(status)) return fs::is_empty(path, ec) && !ec;
  return fs::is_regular_file(status) && fs::file_size(path, ec) == 0 && !ec;
}

// An entry the repair may remove: absolute, and holding neither the record's folder nor
// the home folder (a damaged ledger never reaches above them).
bool removable(const fs::path& folder, const fs::path& entry) {
  if (!entry.is_absolute() || cleaned_path(entry) == cleaned_path(entry).root_path()) return false;
  const auto home = home_dir();
  return !path_within(folder, entry) && !(home && path_within(*home, entry));
}

// What the repair found that is not the run's: one line of the refusal each.
class Survey {
 public:
  Survey(const fs::path& folder, const Ledger& ledger) : folder_(folder), ledger_(ledger) {}

  // Whether the present entry `path`, listed as `entry`, is still the run's with all it holds.
  bool runs_own(const LedgerEntry& entry, const fs::path& path) {
    const auto now = identity_of(path);
    if (!now) return true;  // gone already
    if (!entry.identity) {
      // An older release's own entries inside the record's folder; else what a kill
      // left before its identity was listed, made a moment earlier and still empty.
      if (ledger_.older && path_within(path, folder_)) return true;
      if (holds_nothing(path)) return true;
      return found(path, "无法确认是上次的初始化创建的");
    }
    if (!same_entry(*entry.identity, *now)) return found(path, "已不是上次的初始化创建的那一个");
    if (entry.kind == Listed::Made && plain_folder_at(path)) return holds_only_listed(path);
    return true;
  }

  // Whether everything in the folder `dir` is listed and still the run's.
  bool holds_only_listed(const fs::path& dir) {
    std::vector<std::string> unknown;
    bool own = true;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const LedgerEntry* listed = ledger_.find(it->path(), kWholeKinds);
      if (listed == nullptr) {
        unknown.push_back(to_utf8_lossy(it->path().filename().string()));
      } else if (!runs_own(*listed, it->path())) {
        own = false;
      }
    }
    if (ec) return found(dir, "无法读取: " + ec.message());
    if (unknown.empty()) return own;
    std::sort(unknown.begin(), unknown.end());
    std::string names;
    for (std::size_t i = 0; i < unknown.size() && i < kNamesShown; ++i) names += (i ? ", " : "") + unknown[i];
    if (unknown.size() > kNamesShown) names += fmt::format(" 等 {} 项", unknown.size());
    return found(dir, "中有不是初始化生成的内容: " + names);
  }

  const std::vector<std::string>& findings() const { return findings_; }

 private:
  bool found(const fs::path& where, const std::string& what) {
    std::string line = quoted_file(where) + " " + what;
    if (std::find(findings_.begin(), findings_.end(), line) == findings_.end()) findings_.push_back(std::move(line));
    return false;
  }

  const fs::path& folder_;
  const Ledger& ledger_;
  std::vector<std::string> findings_;
};

// The folders where a killed run's programs may still work.
std::vector<fs::path> stray_folders(const fs::path& folder, const Ledger& ledger) {
  std::vector<fs::path> out{folder};
  for (const auto& e : ledger.entries)
    if (e.kind != Listed::Parent && e.kind != Listed::Placed && plain_folder_at(e.path) && removable(folder, e.path))
      out.push_back(e.path);
  return out;
}

// Parents go once empty, the deepest first; one that still holds anything stays.
void remove_empty_parents(const Ledger& ledger) {
  std::vector<const LedgerEntry*> parents;
  for (const auto& e : ledger.entries)
    if (e.kind == Listed::Parent) parents.push_back(&e);
  std::sort(parents.begin(), parents.end(), [](const LedgerEntry* a, const LedgerEntry* b) {
    return std::distance(a->path.begin(), a->path.end()) > std::distance(b->path.begin(), b->path.end());
  });
  for (const LedgerEntry* p : parents) {
    const auto now = identity_of(p->path);
    if (!now || (p->identity && !same_entry(*p->identity, *now)) || !plain_folder_at(p->path)) continue;
    if (::rmdir(p->path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
      log::warn(log_module::kRunControl, "无法删除初始化创建的空目录 {}: {}", quoted_file(p->path), std::strerror(errno));
  }
}

// The folders not lying within another of them: a search below one already finds what
// works below those (compared resolved, as the search compares working folders).
std::vector<fs::path> outermost(std::span<const fs::path> folders) {
  std::vector<fs::path> resolved;
  for (const auto& f : folders) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(f, ec);
    resolved.push_back(ec ? cleaned_path(f) : r);
  }
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    bool covered = false;
    for (std::size_t j = 0; j < folders.size() && !covered; ++j)
      covered = j != i && path_within(resolved[i], resolved[j]) && (resolved[i] != resolved[j] || j < i);
    if (!covered) out.push_back(folders[i]);
  }
  return out;
}

}  // namespace

Status clear_half_done(const fs::path& folder, const ServerPlace& place, std::span<const fs::path> own_layout) {
  if (!half_initialised(folder)) return {};
  auto ledger = read_ledger(folder, init_marker(folder));
  if (!ledger) return Error(ledger.error().message() + "；没有删除任何内容");
  if (ledger->older && ledger->entries.empty())
    for (const auto& entry : own_layout)
      if (path_within(entry, folder) && !path_within(folder, entry))
        ledger->entries.push_back({Listed::Made, cleaned_path(entry), std::nullopt});
  // A killed run's programs may still write in what goes.
  end_strays(place, stray_folders(folder, *ledger));
  Survey survey(folder, *ledger);
  std::vector<fs::path> doomed;
  for (const auto& entry : ledger->entries) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(entry.path, ec)) || entry.kind == Listed::Parent) continue;
    if (entry.kind == Listed::Filling) {
      if (plain_folder_at(entry.path)) survey.holds_only_listed(entry.path);
      continue;
    }
    if (!removable(folder, entry.path)) {
      log::warn(log_module::kRunControl, "初始化记录列出的路径不会被删除: {}", quoted_file(entry.path));
      continue;
    }
    if (survey.runs_own(entry, entry.path)) doomed.push_back(entry.path);
  }
  if (!survey.findings().empty()) {
    std::string list;
    for (const auto& line : survey.findings()) list += (list.empty() ? "" : "；") + line;
    return Error(fmt::format("上次的初始化没有完成，为保护不是初始化生成的文件，没有删除任何内容: {}。请检查并移走这些文件后重试", list));
  }
  for (const auto& entry : doomed) {
    std::error_code ec;
    // remove_all removes a link itself, never what it points to.
    fs::remove_all(entry, ec);
    if (ec) return Error(fmt::format("删除失败 {}: {}", quoted_file(entry), ec.message()));
  }
  remove_empty_parents(*ledger);
  return end_initialisation(folder);
}

void end_strays(const ServerPlace& place, std::span<const fs::path> folders) {
  std::vector<run_control::PinnedProcess> found;
  // One pass over the processes for each folder apart.
  for (const auto& folder : outermost(folders)) {
    // The engine's own program, never another of its install or of another install.
    run_control::ServerIdentity strays = place.program_identity();
    strays.program_only = true;
    strays.cwd = folder;
    strays.cwd_below = true;
    for (auto& p : run_control::leftovers(strays)) {
      const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.pid() == p.pid(); });
      if (!seen) found.push_back(std::move(p));
    }
  }
  for (const auto& p : found) log::warn(log_module::kRunControl, "结束上次未完成的初始化留下的进程 {}", p.pid());
  run_control::end_processes(std::move(found), {SIGKILL, 10s, std::nullopt, 0s});
}

Status empty_but_record(const fs::path& folder, const ServerPlace& place) {
  // A killed initialisation's helpers (a bootstrap server under an install script) may
  // still write here; the record's lock is held and its server is stopped.
  const fs::path only[] = {folder};
  end_strays(place, only);
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename();
    // The ledger goes last: a run killed half-way leaves the folder still half-done.
    if (!record_entry(name.string()) && it->path() != init_marker(folder)) doomed.push_back(it->path());
  }
  if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_file(folder), ec.message()));
  for (const auto& entry : doomed) {
    // A link goes itself, never what it points to; a disk or bind mount inside stays.
    if (TreeRemoval gone = remove_tree(entry); !gone.whole())
      return Error(fmt::format("删除失败 {}: {}", quoted_file(entry), removal_summary(gone)));
  }
  return end_initialisation(folder);
}

}  // namespace quoma::lifecycle
