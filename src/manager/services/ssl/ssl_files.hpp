#pragma once
// File helpers of the certificate authority: folders and files that hold private keys
// are made readable by their owner only, from the moment they exist.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace quoma::ssl_files {

enum class Access { Default, OwnerOnly };

// Creates `base` with its missing parents (default permissions), then each of `parts`
// below it as a folder for its owner only (0700), also when it already exists.
Status make_private_folders(const std::filesystem::path& base,
                            const std::vector<std::string_view>& parts);

// Writes the whole text, replacing the file. OwnerOnly files are created 0600 and an
// existing one is narrowed to 0600 before anything is written.
Status write_file(const std::filesystem::path& path, std::string_view text,
                  Access access = Access::Default);

// An empty OwnerOnly file, for a tool to write a private key into.
Status prepare_private_file(const std::filesystem::path& path);

Status set_owner_only(const std::filesystem::path& path);

// False also when the path cannot be checked.
bool exists(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on a lock file, held until the object goes away.
// Processes of the application that share a data root share the authority's files, and
// an in-process mutex alone does not keep them apart.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::filesystem::path& path);
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing the only descriptor releases the lock
};

// The authority's lock: a mutex for the threads of this process, the lock file for the
// other processes. Taken in this order, released together.
struct AuthorityLock {
  std::unique_lock<std::mutex> in_process;
  FileLock across_processes;
};

}  // namespace quoma::ssl_files
