/*
 * Creates folders, writes files and takes the file lock for the certificate code, turning errno
 * into an error that names the path. Private content depends on order: a file is narrowed to its
 * owner before any byte goes in, so a key is prepared empty, filled by openssl and then narrowed
 * again. The lock lives in an open descriptor, so it lasts as long as the FileLock that owns it.
 */
#include "manager/services/ssl/ssl_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/paths.hpp"
#include "core/unique_fd.hpp"

namespace quoma::ssl_files {
namespace {

Error path_error(const std::filesystem::path& path, int err) {
  return system_error(quoted_path(path.string()), err);
}

}  // namespace

Status make_private_folders(const std::filesystem::path& base,
                            const std::vector<std::string_view>& parts) {
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return path_error(base, ec.value());
  std::filesystem::path dir = base;
  for (std::string_view part : parts) {
    dir /= std::string(part);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return path_error(dir, errno);
    // Needed besides the mode given to mkdir, which the umask can reduce and which does nothing
    // for a folder that already exists.
    if (::chmod(dir.c_str(), 0700) != 0) return path_error(dir, errno);
  }
  return {};
}

Status write_file(const std::filesystem::path& path, std::string_view text, Access access) {
  const bool owner_only = access == Access::OwnerOnly;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0666));
  if (fd.get() < 0) return path_error(path, errno);
  // The mode passed to open counts only when the file is created; this covers an existing one.
  if (owner_only && ::fchmod(fd.get(), 0600) != 0) return path_error(path, errno);
  while (!text.empty()) {
    ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return path_error(path, errno);
    // write may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closed here so that a failing close (a full disk on some file systems) is seen.
  if (::close(fd.release()) != 0) return path_error(path, errno);
  return {};
}

Status prepare_private_file(const std::filesystem::path& path) {
  return write_file(path, {}, Access::OwnerOnly);
}

Status set_owner_only(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) return path_error(path, errno);
  return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  // CLOEXEC: an openssl child must not inherit the lock and hold it past us.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return path_error(path, errno);
  // Blocks until the current holder lets go; a signal merely restarts the wait.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return path_error(path, errno);
  }
  return FileLock(std::move(fd));
}

bool exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace quoma::ssl_files
