#pragma once
// An advisory lock shared by every process of the application: flock on a lock file
// beside the file it protects ("<file>.lock"). Holders keep it across a whole
// read-modify-write of that file, so two processes never interleave their changes.
// Only processes that take the lock are excluded; a shell or editor writing the file
// is not. The lock file itself is left in place: removing it would let a waiter and a
// newcomer lock two different files.

#include <chrono>
#include <filesystem>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace quoma {

class FileLock {
 public:
  // How long a process waits for another holder before it gives up.
  static constexpr std::chrono::milliseconds kDefaultWait{60'000};

  // Locks the lock file of `protected_file` (created 0600 when missing), waiting up to
  // `wait` while another process holds it. Fails with the system's error, or when the
  // wait runs out.
  static Result<FileLock> acquire(const std::filesystem::path& protected_file,
                                  std::chrono::milliseconds wait = kDefaultWait);

  // "<file>.lock" beside the file.
  static std::filesystem::path lock_path_for(const std::filesystem::path& protected_file);

  // Whether the lock file's path still names the file this lock holds: a waiter whose
  // folder was removed (and perhaps made again) meanwhile holds a file nobody else
  // can reach, which protects nothing.
  bool still_named() const;

  // Closing the descriptor releases the lock.
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  FileLock(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace quoma
