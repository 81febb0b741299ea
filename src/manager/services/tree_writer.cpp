#include "manager/services/tree_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/read_file.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Deeper folders than this are opened for the entry at hand only, so a hostile depth
// cannot use up the process's descriptors.
constexpr std::size_t kMaxHeld = 64;
constexpr int kWalk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The umask without changing it (umask(2) can only be read by setting it, which races
// with other threads creating files); every bit set when it cannot be read, so modes
// are then always applied explicitly.
mode_t current_umask() {
  std::istringstream status(read_proc_file("/proc/self/status").value_or(""));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  }
  return 0777;
}

bool is_link(int at, const std::string& name) {
  struct stat st {};
  return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The times to set, none when the entry carries neither.
std::optional<std::array<timespec, 2>> times_of(const TreeMeta& meta) {
  if (!meta.atime && !meta.mtime) return std::nullopt;
  const timespec now{0, UTIME_NOW};
  return std::array<timespec, 2>{meta.atime.value_or(now), meta.mtime.value_or(now)};
}

Error entry_error(const fs::path& rel, int err) {
  return Error(fmt::format("解压失败: {}: {}", rel.string(), std::strerror(err)));
}

}  // namespace

Status TreeFile::write(const void* data, std::size_t size, std::int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_.get(), p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return entry_error(rel_, n < 0 ? errno : EIO);
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  end_ = std::max(end_, offset);
  return {};
}

Status TreeFile::close(std::optional<std::int64_t> size) {
  const int fd = fd_.get();
  if (size && *size > end_ && ::ftruncate(fd, *size) != 0) return entry_error(rel_, errno);
  // Created with these bits; only those the umask took away need setting again.
  if (modes_ && (meta_.mode & umask_) != 0 && ::fchmod(fd, meta_.mode) != 0) return entry_error(rel_, errno);
  if (auto ts = times_of(meta_); times_ && ts && ::futimens(fd, ts->data()) != 0) return entry_error(rel_, errno);
  if (::close(fd_.release()) != 0) return entry_error(rel_, errno);
  return {};
}

TreeWriter::TreeWriter(UniqueFd root, Options options, mode_t umask)
    : root_(std::move(root)), options_(options), umask_(umask) {}

Result<TreeWriter> TreeWriter::open(const fs::path& destination, Options options) {
  UniqueFd root(::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return system_error("无法打开目录 " + quoted_path(destination.string()), errno);
  return TreeWriter(std::move(root), options, current_umask());
}

Error TreeWriter::failed(const fs::path& rel, int err) const { return entry_error(rel, err); }

// Held handles never reach below the current entry's folder (parent_of trims them), so
// none leads into what is removed here.
Status TreeWriter::clear(int at, const std::string& name, std::size_t depth, const fs::path& rel) {
  if (::unlinkat(at, name.c_str(), 0) == 0) return {};
  if (errno != EISDIR || ::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0) return failed(rel, errno);
  fs::path gone;  // an empty folder: made anew, or replaced and no longer to be fixed up
  for (std::size_t i = 0; i < depth; ++i) gone /= parts_[i];
  folders_.erase(gone / name);
  return {};
}

Result<UniqueFd> TreeWriter::enter(int at, const std::string& name, std::size_t depth, bool create,
                                   const fs::path& rel) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(::openat(at, name.c_str(), kWalk));
    if (fd.valid()) return fd;
    const int err = errno;
    if (err == ENOENT && create) {
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return failed(rel, errno);
    } else if (err == ENOTDIR || err == ELOOP) {
      // Not a folder: a link (refused or skipped) or a file (replaced).
      const bool link = is_link(at, name);
      if (!create && !link) return failed(rel, err);
      if (!create) return UniqueFd();
      if (link && options_.on_link == LinkOnTheWay::Skip) return UniqueFd();
      if (auto st = clear(at, name, depth, rel); !st) return std::move(st).error();
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return failed(rel, errno);
    } else {
      return failed(rel, err);
    }
  }
  return failed(rel, ELOOP);
}

Result<int> TreeWriter::parent_of(const fs::path& rel, bool create) {
  parts_.clear();
  for (const auto& part : rel.parent_path()) parts_.push_back(part.string());
  std::size_t same = 0;
  while (same < held_.size() && same < parts_.size() && held_[same].name == parts_[same]) ++same;
  held_.resize(same);
  deep_.reset();
  int at = same ? held_[same - 1].fd.get() : root_.get();
  for (std::size_t i = same; i < parts_.size(); ++i) {
    auto fd = enter(at, parts_[i], i, create, rel);
    if (!fd) return std::move(fd).error();
    if (!fd->valid()) return -1;
    if (held_.size() == i && i < kMaxHeld) {
      held_.push_back({parts_[i], std::move(*fd)});
      at = held_.back().fd.get();
    } else {
      deep_ = std::move(*fd);  // the one before it is closed here, after use
      at = deep_.get();
    }
  }
  return at;
}

Result<bool> TreeWriter::folder(const fs::path& rel, const TreeMeta& meta) {
  auto at = parent_of(rel, true);
  if (!at) return std::move(at).error();
  if (*at < 0) return false;
  const std::string name = rel.filename().string();
  // Owner access until finish(), so a read-only folder can still be filled.
  const mode_t mode = options_.modes ? (meta.mode | 0700) : 0777;
  for (int attempt = 0; ::mkdirat(*at, name.c_str(), mode) != 0; ++attempt) {
    struct stat st {};
    if (errno != EEXIST || attempt > 1) return failed(rel, errno);
    if (::fstatat(*at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) break;
    if (auto st2 = clear(*at, name, parts_.size(), rel); !st2) return std::move(st2).error();
  }
  if (options_.modes || options_.times) folders_[rel] = meta;
  return true;
}

Result<std::optional<TreeFile>> TreeWriter::file(const fs::path& rel, const TreeMeta& meta) {
  auto at = parent_of(rel, true);
  if (!at) return std::move(at).error();
  if (*at < 0) return std::optional<TreeFile>();
  const std::string name = rel.filename().string();
  const mode_t mode = options_.modes ? meta.mode : 0666;
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(::openat(*at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return std::optional<TreeFile>(TreeFile(std::move(fd), rel, meta, options_.modes, options_.times, umask_));
    if (errno != EEXIST || attempt > 1) return failed(rel, errno);
    if (auto st = clear(*at, name, parts_.size(), rel); !st) return std::move(st).error();
  }
}

Result<bool> TreeWriter::symlink(const fs::path& rel, const std::string& target, const TreeMeta& meta) {
  auto at = parent_of(rel, true);
  if (!at) return std::move(at).error();
  if (*at < 0) return false;
  const std::string name = rel.filename().string();
  for (int attempt = 0; ::symlinkat(target.c_str(), *at, name.c_str()) != 0; ++attempt) {
    if (errno != EEXIST || attempt > 1) return failed(rel, errno);
    if (auto st = clear(*at, name, parts_.size(), rel); !st) return std::move(st).error();
  }
  if (auto ts = times_of(meta); options_.times && ts &&
                                ::utimensat(*at, name.c_str(), ts->data(), AT_SYMLINK_NOFOLLOW) != 0)
    return failed(rel, errno);
  return true;
}

Result<bool> TreeWriter::hardlink(const fs::path& rel, const fs::path& target) {
  // The target's folder, walked apart from the held handles, which stay on rel's way.
  int from = root_.get();
  UniqueFd owned;
  for (const auto& part : target.parent_path()) {
    auto next = enter(from, part.string(), 0, false, rel);
    if (!next) return std::move(next).error();
    if (!next->valid()) {
      if (options_.on_link == LinkOnTheWay::Skip) return false;
      return Error(fmt::format("解压失败: 不安全的链接 {}", quoted_path(target.string())));
    }
    owned = std::move(*next);  // the one before it is closed here, after use
    from = owned.get();
  }
  auto at = parent_of(rel, true);
  if (!at) return std::move(at).error();
  if (*at < 0) return false;
  const std::string name = rel.filename().string();
  const std::string source = target.filename().string();
  for (int attempt = 0; ::linkat(from, source.c_str(), *at, name.c_str(), 0) != 0; ++attempt) {
    if (errno != EEXIST || attempt > 1) return failed(rel, errno);
    if (auto st = clear(*at, name, parts_.size(), rel); !st) return std::move(st).error();
  }
  return true;
}

Status TreeWriter::finish() {
  // Deepest first: a folder's own mode may shut out what is below it.
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    const auto& [rel, meta] = *it;
    auto at = parent_of(rel, false);
    if (!at) return std::move(at).error();
    if (*at < 0) continue;
    UniqueFd fd(::openat(*at, rel.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return failed(rel, errno);
    if (options_.modes && ::fchmod(fd.get(), meta.mode) != 0) return failed(rel, errno);
    if (auto ts = times_of(meta); options_.times && ts && ::futimens(fd.get(), ts->data()) != 0)
      return failed(rel, errno);
  }
  folders_.clear();
  held_.clear();
  deep_.reset();
  return {};
}

}  // namespace quoma
