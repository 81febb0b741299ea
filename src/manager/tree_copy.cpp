/*
 * Measures and copies a folder tree through open directory descriptors, without following symbolic
 * links inside it. survey_tree adds up the bytes that a copy will report as progress;
 * TreeCopier::copy then walks the tree, with copy_entry choosing by kind and copy_folder calling
 * it back for each name. The copier keeps its running byte count, the targets of hard-linked files
 * and the chosen copying method across calls. The first failure ends the work, and whatever was
 * already created stays in place, so the caller must clear it away.
 */
#include "manager/tree_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/unique_fd.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW with O_DIRECTORY makes the open fail if the name has become a symbolic link since it
// was examined.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// At most 8 MiB are asked of the kernel at once, so progress moves during a large file: a 20 MiB
// extent takes at least three steps.
constexpr size_t kChunk = 8u << 20;

Error copy_failure(const fs::path& path, int err) { return system_error(quoted_path(path.string()), err); }

// The names in a folder, "." and ".." left out. The descriptor stays open for the caller.
Result<std::vector<std::string>> names_in(int dir, const fs::path& path) {
  // closedir closes the descriptor it was given, so the stream gets a duplicate. Both share one
  // read position, which ends up at the end of the folder; listing the same descriptor again would
  // find nothing.
  int copy = ::dup(dir);
  if (copy < 0) return copy_failure(path, errno);
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    int err = errno;
    ::close(copy);
    return copy_failure(path, err);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call because the work in between may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  // Saved before closedir, which may overwrite it.
  int err = errno;
  ::closedir(stream);
  if (err != 0) return copy_failure(path, err);
  return names;
}

Result<UniqueFd> open_folder(int parent, const std::string& name, const fs::path& path) {
  UniqueFd fd(::openat(parent, name.c_str(), kDirFlags));
  if (!fd.valid()) return copy_failure(path, errno);
  return fd;
}

Result<std::string> link_text(int dir, const std::string& name, const struct stat& st, const fs::path& path) {
  // One byte more than the reported length, because readlinkat cuts a long text without saying so.
  // Ten characters in a buffer of 11 are known to be complete; a full buffer is doubled and read
  // again. A reported size of 0 starts at 256.
  std::string text(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
    if (n < 0) return copy_failure(path, errno);
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// What progress counts for a regular file: its size, or its allocated bytes when holes
// make those fewer.
std::uint64_t counted_bytes(const struct stat& st) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
  // st_blocks counts units of 512 bytes. A 1 GiB file with 8 blocks counts 4096 bytes, while a
  // 100-byte file with 8 blocks counts 100.
  return std::min(size, allocated);
}

// Called only for what is not a regular file, link or folder, so the last case stands for
// character and block devices.
std::string_view skipped_kind(mode_t mode) {
  if (S_ISSOCK(mode)) return "套接字";
  if (S_ISFIFO(mode)) return "命名管道";
  return "设备文件";
}

// Bytes of the regular files under an open folder, each inode once, and its links.
Status survey_folder(int dir, const fs::path& path, std::set<std::pair<dev_t, ino_t>>& seen, TreeSurvey& survey) {
  auto names = names_in(dir, path);
  if (!names) return std::move(names).error();
  for (const auto& name : *names) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return copy_failure(path / name, errno);
    if (S_ISREG(st.st_mode)) {
      // Only files with several names are remembered, which keeps the set small. copy_file links
      // the later names instead of copying them, so they must not count twice.
      if (st.st_nlink > 1 && !seen.insert({st.st_dev, st.st_ino}).second) continue;
      survey.bytes += counted_bytes(st);
    } else if (S_ISLNK(st.st_mode)) {
      survey.links.push_back(path / name);
    } else if (S_ISDIR(st.st_mode)) {
      auto sub = open_folder(dir, name, path / name);
      if (!sub) return std::move(sub).error();
      // Each level keeps its folder open while it descends, so the depth of the tree is bounded by
      // the descriptor limit.
      if (auto ok = survey_folder(sub->get(), path / name, seen, survey); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

Result<TreeSurvey> survey_tree(const fs::path& root) {
  UniqueFd fd(::open(root.c_str(), kDirFlags));
  if (!fd.valid()) {
    // A root that does not exist counts as an empty tree; other failures to open it are errors.
    if (errno == ENOENT) return TreeSurvey{};
    return copy_failure(root, errno);
  }
  std::set<std::pair<dev_t, ino_t>> seen;
  TreeSurvey survey;
  if (auto ok = survey_folder(fd.get(), root, seen, survey); !ok) return std::move(ok).error();
  return survey;
}

Result<std::uint64_t> tree_bytes(const fs::path& root) {
  auto survey = survey_tree(root);
  if (!survey) return std::move(survey).error();
  return survey->bytes;
}

// The target must not exist yet, but its parent must. Links in the parent paths are followed,
// while a source that is itself a link is refused as not being a folder. A path ending in a slash
// has an empty filename and fails.
Status TreeCopier::copy(const fs::path& from, const fs::path& to) {
  // A bare name such as "data" has an empty parent path, which open would reject.
  const fs::path from_parent = from.parent_path().empty() ? fs::path(".") : from.parent_path();
  const fs::path to_parent = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  UniqueFd from_dir(::open(from_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from_dir.valid()) return copy_failure(from_parent, errno);
  UniqueFd to_dir(::open(to_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to_dir.valid()) return copy_failure(to_parent, errno);
  struct stat st{};
  if (::fstatat(from_dir.get(), from.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return copy_failure(from, errno);
  if (!S_ISDIR(st.st_mode)) return copy_failure(from, ENOTDIR);
  return copy_entry(from_dir.get(), to_dir.get(), from.filename().string(), from, to);
}

// `name` is the entry's name on both sides.
Status TreeCopier::copy_entry(int from_dir, int to_dir, const std::string& name, const fs::path& from,
                              const fs::path& to) {
  const std::string target = to.filename().string();
  struct stat st{};
  if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return copy_failure(from, errno);
  // Taken before the content is read, since reading can move the access time.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISREG(st.st_mode)) return copy_file(from_dir, to_dir, name, st, from, to);
  if (S_ISLNK(st.st_mode)) {
    auto text = link_text(from_dir, name, st, from);
    if (!text) return std::move(text).error();
    // The link's text is copied unchanged, so a relative link resolves from its new place.
    if (::symlinkat(text->c_str(), to_dir, target.c_str()) != 0) return copy_failure(to, errno);
    (void)::fchownat(to_dir, target.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    (void)::utimensat(to_dir, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return {};
  }
  // Skipping counts as success, so a single socket or pipe does not end the whole copy.
  if (!S_ISDIR(st.st_mode)) {
    log::info(log_module::kAppConfig, "跳过{}: {}", skipped_kind(st.st_mode), quoted_path(from.string()));
    return {};
  }
  // Private until its content is in; its own mode and times are set last, since every
  // entry written inside changes the times and a read-only mode would refuse the writes.
  if (::mkdirat(to_dir, target.c_str(), 0700) != 0) return copy_failure(to, errno);
  auto source = open_folder(from_dir, name, from);
  if (!source) return std::move(source).error();
  auto made = open_folder(to_dir, target, to);
  if (!made) return std::move(made).error();
  if (auto ok = copy_folder(source->get(), made->get(), from, to); !ok) return ok;
  (void)::fchown(made->get(), st.st_uid, st.st_gid);
  // Set after the ownership, because changing the owner can clear the set-user-ID and set-group-ID
  // bits.
  if (::fchmod(made->get(), st.st_mode & 07777) != 0) return copy_failure(to, errno);
  if (::futimens(made->get(), times) != 0) return copy_failure(to, errno);
  return {};
}

// copy_entry and copy_folder call each other down the tree, with a source and a target descriptor
// open for each level.
Status TreeCopier::copy_folder(int from_dir, int to_dir, const fs::path& from, const fs::path& to) {
  auto names = names_in(from_dir, from);
  if (!names) return std::move(names).error();
  for (const auto& name : *names) {
    if (auto ok = copy_entry(from_dir, to_dir, name, from / name, to / name); !ok) return ok;
  }
  return {};
}

Status TreeCopier::copy_file(int from_dir, int to_dir, const std::string& name, const struct stat& st,
                             const fs::path& from, const fs::path& to) {
  const std::string target = to.filename().string();
  const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
  if (st.st_nlink > 1) {
    // The first copied name of an inode is found here by device and inode number; linking to it
    // adds nothing to the progress.
    auto first = linked_.find(key);
    // A link the target system refuses (too many links, say) becomes a copy of its own.
    if (first != linked_.end() && ::linkat(AT_FDCWD, first->second.c_str(), to_dir, target.c_str(), 0) == 0) return {};
  }
  // O_NONBLOCK keeps the open from waiting if the name now belongs to a pipe without a writer.
  UniqueFd in(::openat(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in.valid()) return copy_failure(from, errno);
  // O_EXCL refuses a name that already exists, and mode 0600 keeps the file private until its
  // content is complete.
  UniqueFd out(::openat(to_dir, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return copy_failure(to, errno);
  if (auto ok = copy_content(in.get(), out.get(), counted_bytes(st), from, to); !ok) return ok;
  (void)::fchown(out.get(), st.st_uid, st.st_gid);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0) return copy_failure(to, errno);
  // Recorded only once content, mode and times are set, so later links share a finished file.
  if (st.st_nlink > 1) linked_.emplace(key, to);
  return {};
}

Status TreeCopier::copy_content(int in, int out, std::uint64_t counted, const fs::path& from, const fs::path& to) {
  struct stat st{};
  if (::fstat(in, &st) != 0) return copy_failure(from, errno);
  // The size comes from the open file, which may differ from what the earlier look by name
  // reported.
  const off_t size = st.st_size;
  // Walks from one data extent to the next and writes only those; the new file reads as zeros
  // elsewhere. With data at 0-4 MiB and 8-12 MiB, the first pass copies 0-4, then SEEK_DATA jumps
  // from 4 to 8 and the second pass copies 8-12.
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) data = at;                // no extents to ask for: all of it is data
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    // The file may have grown since fstat; data beyond the recorded size is left out.
    if (data >= size) break;
    if (auto ok = copy_range(in, out, data, hole - data, counted, from, to); !ok) return ok;
    at = hole;
  }
  // The trailing hole, and the size of a file that is all hole.
  if (::ftruncate(out, size) != 0) return copy_failure(to, errno);
  if (counted > 0) add(counted);  // what the extents did not reach of the file's count
  return {};
}

Status TreeCopier::copy_range(int in, int out, off_t offset, off_t length, std::uint64_t& counted,
                              const fs::path& from, const fs::path& to) {
  // Progress for a file never exceeds its counted bytes: with 4096 left and 10000 written, 4096
  // are reported and counted drops to 0. copy_content adds whatever remains at the end.
  auto written = [&](ssize_t n) {
    const auto bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), counted);
    counted -= bytes;
    add(bytes);
  };
  for (off_t end = offset + length; offset < end;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(end - offset, static_cast<off_t>(kChunk)));
    ssize_t n = -1;
    if (kernel_copy_) {
      // Explicit offsets leave the descriptors' own positions out of it, so a retry or the change
      // of method resumes at the same byte.
      loff_t in_at = offset, out_at = offset;
      n = ::copy_file_range(in, &in_at, out, &out_at, want, 0);
      // These errors mean that the kernel cannot copy between this pair of files. The switch to
      // pread and pwrite lasts for the rest of this copier's life, and continue repeats the same
      // chunk, of which nothing was counted.
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel_copy_ = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // One call both reads and writes, so the error decides which path is named: lack of space,
      // quota and size limits belong to the target, the rest to the source.
      if (n < 0) return copy_failure(errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? to : from, errno);
    } else {
      if (buffer_.empty()) buffer_.resize(1u << 20);
      n = ::pread(in, buffer_.data(), std::min(want, buffer_.size()), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return copy_failure(from, errno);
      // pwrite may take fewer bytes than offered, so the rest is written from where it stopped.
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::pwrite(out, buffer_.data() + done, static_cast<size_t>(n - done), offset + done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return copy_failure(to, errno);
        done += w;
      }
    }
    if (n == 0) return {};  // the file ended sooner than it said
    offset += n;
    written(n);
  }
  return {};
}

// The callback receives the running total, not the increment, and may be left unset.
void TreeCopier::add(std::uint64_t bytes) {
  copied_ += bytes;
  if (progress_) progress_(copied_);
}

}  // namespace quoma
