#include "manager/profile_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "shell_manager";

// The file that a write must replace: the profile itself, or the end of its link chain.
fs::path write_target(const fs::path& profile) {
  fs::path current = profile;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return current;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

Error path_error(const fs::path& path, int err) { return system_error(quoted_path(path.string()), err); }

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::strerror(errno));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the temporary file whole, with the replaced file's permission bits when it had any.
Status write_temporary(const fs::path& tmp, std::string_view content, std::optional<mode_t> mode) {
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return path_error(tmp, errno);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return path_error(tmp, errno);
  Status status = write_all(fd, content);
  if (status && mode && ::fchmod(fd, *mode) != 0) status = path_error(tmp, errno);
  if (status && ::fsync(fd) != 0) status = path_error(tmp, errno);
  if (::close(fd) != 0 && status) status = path_error(tmp, errno);
  return status;
}

Status back_up(const fs::path& profile) {
  std::int64_t seconds = unix_seconds();
  if (seconds < 0) return Error("系统时间早于 1970-01-01");
  fs::path backup = profile;
  backup += fmt::format(".envbak{}", seconds);
  std::error_code ec;
  fs::copy_file(profile, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    return Error(fmt::format("{}: {}", quoted_path(backup.string()), ec.message()))
        .context("备份 Shell 配置文件失败");
  }
  prune_backups(profile);
  return {};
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
      log::debug(kModule, "已删除旧备份文件: {}", backups[i].path.string());
    } else if (rm_ec) {
      log::warn(kModule, "删除旧备份文件失败 {}: {}", backups[i].path.string(), rm_ec.message());
    }
  }
}

Result<std::string> read_profile(const fs::path& profile) {
  auto text = read_whole_file(profile);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return Error(quoted_path(profile.string()) + ": stream did not contain valid UTF-8");
  return text;
}

Status write_content_atomic_for_path(const fs::path& profile, std::string_view content) {
  if (path_exists(profile)) {
    if (auto ok = back_up(profile); !ok) return ok;
  }
  const fs::path target = write_target(profile);
  std::optional<mode_t> mode;
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  fs::path tmp = target;
  tmp += ".tmp";
  Status status = write_temporary(tmp, content, mode);
  if (!status) {
    status = std::move(status).error().context("写入临时文件失败");
  } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
    status = path_error(target, errno).context("原子替换 Shell 配置文件失败");
  }
  if (!status && path_exists(tmp)) ::unlink(tmp.c_str());
  return status;
}

}  // namespace quoma
