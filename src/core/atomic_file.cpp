/*
 * Replaces files by writing a temporary file beside the target and renaming it over the target. A
 * TemporaryFile owns its name on disk from creation until the rename succeeds, and its destructor
 * removes whatever was not renamed, so error paths need no cleanup of their own. The two replace
 * functions differ in how they treat a symbolic link at the path. The process id in the temporary
 * name lets a later cleanup tell leftovers of dead writers from files still being written.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/paths.hpp"
#include "core/unique_fd.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryPart = ".tmp.";

// Writes the whole content, sets the bits and flushes; the errno of a failure, else 0.
int fill(int fd, std::string_view content, std::optional<mode_t> mode) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write may take only part of the bytes, so the loop goes on with the rest.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // Unlike the mode given to open, fchmod is not cut down by the umask, so the bits come out
  // exactly as asked. It runs before the flush.
  if (mode && ::fchmod(fd, *mode) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's process id when `file_name` names a temporary file of `target_name` or
// of a file named after it ("<target>.<suffix>", a backup say).
std::optional<pid_t> temporary_writer(std::string_view file_name, std::string_view target_name) {
  // The last marker counts, so a target whose own name contains ".tmp." still works.
  auto at = file_name.rfind(kTemporaryPart);
  if (at == std::string_view::npos) return std::nullopt;
  auto owner = file_name.substr(0, at);
  if (!owner.starts_with(target_name)) return std::nullopt;
  // For the target "a.conf", "a.conf.bak.tmp.12.3" passes, but "a.config.tmp.12.3" does not: it
  // belongs to another file that merely starts the same.
  if (owner.size() > target_name.size() && owner[target_name.size()] != '.') return std::nullopt;
  auto rest = file_name.substr(at + kTemporaryPart.size());
  auto dot = rest.find('.');
  // At most nine digits are accepted, so the conversion below cannot overflow. A rest of "12.3"
  // has its dot at 2 and gives process 12.
  if (dot == std::string_view::npos || dot > 9) return std::nullopt;
  if (!all_digits(rest.substr(0, dot)) || !all_digits(rest.substr(dot + 1))) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dot))));
}

}  // namespace

Result<TemporaryFile> TemporaryFile::write(const fs::path& target, std::string_view content,
                                           std::optional<mode_t> mode) {
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0;; ++attempt) {
    fs::path path = target;
    path += std::string(kTemporaryPart) + std::to_string(::getpid()) + "." + std::to_string(counter++);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      // A name left by a killed writer whose process id came round again: take the next.
      if (errno == EEXIST && attempt < 100) continue;
      return system_error(quoted_path(path.string()), errno);
    }
    // From here on `file` owns the name, and each failing return below removes it from disk.
    TemporaryFile file(std::move(path));
    if (int err = fill(fd.get(), content, mode); err != 0) return system_error(quoted_path(file.path_.string()), err);
    // The descriptor is released first so that UniqueFd does not close it a second time. Errors
    // from close count too, as some file systems report a failed write only there.
    if (::close(fd.release()) != 0) return system_error(quoted_path(file.path_.string()), errno);
    return file;
  }
}

Result<TemporaryFile> TemporaryFile::link(const fs::path& target, const fs::path& existing) {
  // Separate from the counter in write, so both functions can arrive at the same name within one
  // process; the exclusive creation and the retry on EEXIST settle that.
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0;; ++attempt) {
    fs::path path = target;
    path += std::string(kTemporaryPart) + std::to_string(::getpid()) + "." + std::to_string(counter++);
    if (::link(existing.c_str(), path.c_str()) == 0) return TemporaryFile(std::move(path));
    if (errno == EEXIST && attempt < 100) continue;
    return system_error(quoted_path(path.string()), errno);
  }
}

Status TemporaryFile::rename_over(const fs::path& target) && {
  if (::rename(path_.c_str(), target.c_str()) != 0) return system_error(quoted_path(target.string()), errno);
  // An empty path tells the destructor that there is nothing left to remove.
  path_.clear();
  return {};
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

fs::path replacement_target(const fs::path& path) {
  fs::path current = path;
  // The limit ends a chain of links that loops. A path that does not exist is no link and is
  // returned as it is, so new files can be created.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return current;
    // A relative link counts from the folder that holds it: "/a/l" pointing to "../b/f" becomes
    // "/a/../b/f".
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

std::optional<mode_t> permission_bits(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

Status replace_file_content(const fs::path& path, std::string_view content) {
  // The links are resolved first so that the temporary file lies beside the real file; rename
  // cannot cross file systems.
  const fs::path target = replacement_target(path);
  auto file = TemporaryFile::write(target, content, permission_bits(target));
  if (!file) return std::move(file).error();
  return std::move(*file).rename_over(target);
}

Status replace_own_file(const fs::path& path, std::string_view content) {
  struct stat st{};
  std::optional<mode_t> mode;
  // lstat looks at the path itself, so the bits of a link's target are never taken over. With a
  // link or no file there, the new file gets the default bits.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  auto file = TemporaryFile::write(path, content, mode);
  if (!file) return std::move(file).error();
  return std::move(*file).rename_over(path);
}

void remove_stale_temporaries(const fs::path& target) {
  const std::string name = target.filename().string();
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    auto writer = temporary_writer(it->path().filename().string(), name);
    // Files carrying this process's own id are left alone, as another thread may be writing them
    // now.
    if (!writer || *writer == ::getpid()) continue;
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;  // still running (or not ours to ask)
    ::unlink(it->path().c_str());
  }
}

}  // namespace quoma
