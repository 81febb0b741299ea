#include "manager/profile_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/time.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// The backup is the profile's old file itself, linked under the backup's name: it costs
// no space (a change on a nearly full disk fails only at its own write) and holds the
// bytes the profile had. Where no hard link can be made (another file system, say) it is
// a copy, written like the profile itself, whole or not at all, so pruning never keeps
// a half-copied backup in place of a good one.
Result<ProfileBackup> back_up(const fs::path& profile) {
  std::int64_t seconds = unix_seconds();
  if (seconds < 0) return Error("系统时间早于 1970-01-01");
  // A second change in the same second gets a name of its own: the first one's backup
  // holds the older text, which this one must not replace.
  fs::path backup = profile;
  backup += fmt::format(".envbak{}", seconds);
  for (int n = 1; entry_exists(backup); ++n) {
    backup = profile;
    backup += fmt::format(".envbak{}-{}", seconds, n);
  }
  const fs::path source = replacement_target(profile);
  if (::link(source.c_str(), backup.c_str()) == 0) {
    prune_backups(profile);
    return ProfileBackup{backup, true};
  }
  auto content = read_profile(profile);
  if (!content) return std::move(content).error().context("备份 Shell 配置文件失败");
  // The profile's own bits: a private profile keeps private backups.
  auto tmp = TemporaryFile::write(backup, *content, permission_bits(profile));
  Status copied = tmp ? std::move(*tmp).rename_over(backup) : Status(std::move(tmp).error());
  if (!copied) return std::move(copied).error().context("备份 Shell 配置文件失败");
  prune_backups(profile);
  return ProfileBackup{backup, false};
}

}  // namespace

bool is_backup_name(std::string_view file_name, std::string_view profile_name) {
  if (!file_name.starts_with(profile_name)) return false;
  auto rest = file_name.substr(profile_name.size());
  if (!rest.starts_with('.')) return false;
  rest.remove_prefix(1);
  return rest.find('.') == std::string_view::npos && rest.starts_with("envbak");
}

void prune_backups(const fs::path& profile) {
  struct Backup {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Backup> backups;
  const std::string name = profile.filename().string();
  std::error_code ec;
  fs::directory_iterator it(profile.parent_path().empty() ? "." : profile.parent_path(), ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (!is_backup_name(it->path().filename().string(), name)) continue;
    std::error_code time_ec;
    auto modified = fs::last_write_time(it->path(), time_ec);
    if (!time_ec) backups.push_back({it->path(), modified});
  }
  if (backups.size() <= 2) return;
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.modified > b.modified; });
  for (std::size_t i = 2; i < backups.size(); ++i) {
    std::error_code rm_ec;
    if (fs::remove(backups[i].path, rm_ec) && !rm_ec) {
      log::debug(log_module::kShell, "已删除旧备份文件: {}", backups[i].path.string());
    } else if (rm_ec) {
      log::warn(log_module::kShell, "删除旧备份文件失败 {}: {}", backups[i].path.string(), rm_ec.message());
    }
  }
}

Result<std::string> read_profile(const fs::path& profile) {
  // Opened without blocking: a FIFO or a device in a profile's place is refused at once.
  return read_regular_file(profile, kProfileLimit);
}

Result<std::optional<ProfileBackup>> replace_profile(const fs::path& profile, std::string_view content) {
  std::optional<ProfileBackup> backup;
  if (path_exists(profile)) {
    auto made = back_up(profile);
    if (!made) return std::move(made).error();
    backup = std::move(*made);
  }
  const fs::path target = replacement_target(profile);
  // What killed writers left: the backups' temporaries beside the profile, the profile's
  // own beside the file it links to.
  remove_stale_temporaries(profile);
  if (target != profile) remove_stale_temporaries(target);
  auto tmp = TemporaryFile::write(target, content, permission_bits(target));
  if (!tmp) return std::move(tmp).error().context("写入临时文件失败");
  if (auto ok = std::move(*tmp).rename_over(target); !ok) {
    return std::move(ok).error().context("原子替换 Shell 配置文件失败");
  }
  return backup;
}

Status write_content_atomic_for_path(const fs::path& profile, std::string_view content) {
  auto done = replace_profile(profile, content);
  if (!done) return std::move(done).error();
  return {};
}

Status put_back_profile(const fs::path& profile, const std::optional<ProfileBackup>& backup, std::string_view before) {
  const fs::path target = replacement_target(profile);
  // The old file itself goes back when the backup is it: nothing to write.
  // Its name goes with it: the change it backed up never happened, and the two names
  // must not share a file the user may append to.
  if (backup && backup->linked) {
    auto tmp = TemporaryFile::link(target, backup->path);
    Status back = tmp ? std::move(*tmp).rename_over(target) : Status(std::move(tmp).error());
    if (back) {
      ::unlink(backup->path.c_str());
      return back;
    }
  }
  auto tmp = TemporaryFile::write(target, before, permission_bits(target));
  if (!tmp) return std::move(tmp).error();
  return std::move(*tmp).rename_over(target);
}

}  // namespace quoma
