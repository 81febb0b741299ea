/*
 * Takes an exclusive flock on a sibling lock file by polling: each refused try sleeps a little and
 * tries again until the deadline, and the locked descriptor then moves into the returned FileLock.
 */
#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/paths.hpp"

namespace quoma {
namespace fs = std::filesystem;

fs::path FileLock::lock_path_for(const fs::path& protected_file) {
  fs::path lock = protected_file;
  lock += ".lock";
  return lock;
}

Result<FileLock> FileLock::acquire(const fs::path& protected_file, std::chrono::milliseconds wait) {
  const fs::path path = lock_path_for(protected_file);
  // CLOEXEC: a server we start must not inherit the lock and hold it after we are gone.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return system_error(quoted_path(path.string()), errno);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return system_error(quoted_path(path.string()), errno);
    // Looked at only after a refused try, so a wait of zero still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error(fmt::format("{}: 等待其他 Quoma 进程释放文件锁超时", quoted_path(path.string())));
    }
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, then 10 ms: doubling 8 gives 16, which the cap cuts to 10.
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  return FileLock(std::move(fd), path);
}

bool FileLock::still_named() const {
  struct stat held {}, named {};
  if (::fstat(fd_.get(), &held) != 0 || ::lstat(path_.c_str(), &named) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace quoma
