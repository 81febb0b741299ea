/*
 * Removes a tree depth first, or with `dry` set makes the same walk and only reports. walk_tree
 * judges the root, notes its mount id and opens it; empty_walked_folder then handles entries
 * relative to open folder descriptors and calls itself for subfolders. RemovalWalk carries the
 * settings and the growing result through the recursion. An entry that cannot go is recorded and
 * keeps the folders above it in place, while its siblings are still handled.
 */
#include "core/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/unique_fd.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOtherMount = "另一个文件系统或挂载点";
constexpr const char* kOthers = "属于另一条服务数据";

struct RemovalWalk {
  bool dry = false;  // nothing removed: only what would stay is found
  std::uint64_t mount = 0;
  std::span<const EntryId> keep;
  TreeRemoval out;
};

bool look_at_entry(int dir, const char* name, struct statx& sx) {
  // Without AT_SYMLINK_NOFOLLOW a link to a folder would look like a folder and be entered. On
  // failure errno is left for the caller to read.
  return ::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) == 0;
}

// Compares device and inode, so a folder is recognised whatever path led to it. It is asked about
// folders only; a plain file listed in `keep` is not held back.
bool kept_entry(const RemovalWalk& w, const struct statx& sx) {
  const EntryId id{static_cast<dev_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
  return std::find(w.keep.begin(), w.keep.end(), id) != w.keep.end();
}

// Whether a folder on the root's mount can be entered: not another mount, not kept.
const char* stays_why(const RemovalWalk& w, const struct statx& sx) {
  // The mount id also tells apart a bind mount of the same file system, which has the same device
  // number. It is compared only when the kernel filled it in; the attribute below is a second
  // sign.
  if ((sx.stx_mask & STATX_MNT_ID) && sx.stx_mnt_id != w.mount) return kOtherMount;
  if (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) return kOtherMount;
  if (kept_entry(w, sx)) return kOthers;
  return nullptr;
}

// Empties the open folder `dir` (at `path`); true when nothing in it stays.
bool empty_walked_folder(RemovalWalk& w, int dir, const fs::path& path) {
  // closedir closes the descriptor it was given, so the listing works on a duplicate and `dir`
  // stays usable for the calls below.
  UniqueFd listing(::dup(dir));
  DIR* d = listing.get() >= 0 ? ::fdopendir(listing.get()) : nullptr;
  if (d == nullptr) {
    w.out.left.push_back({path, std::strerror(errno)});
    return false;
  }
  (void)listing.release();  // the DIR owns it now
  // The names are gathered before anything is removed, because what readdir returns for entries
  // changed during a listing is unspecified. Closing the listing first also saves a descriptor at
  // each level of the recursion.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  bool all = true;
  for (const auto& name : names) {
    const fs::path at = path / name;
    struct statx sx{};
    if (!look_at_entry(dir, name.c_str(), sx)) {
      // Gone since the listing: nothing stays, so it is neither a failure nor counted as removed.
      if (errno == ENOENT) continue;
      w.out.left.push_back({at, std::strerror(errno)});
      all = false;
      continue;
    }
    if (S_ISDIR(sx.stx_mode)) {
      if (const char* why = stays_why(w, sx)) {
        w.out.left.push_back({at, why});
        all = false;
        continue;
      }
      // O_NOFOLLOW makes the open fail if a link has taken the folder's place since it was looked
      // at.
      UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) {
        w.out.left.push_back({at, std::strerror(errno)});
        all = false;
        continue;
      }
      // What stays was recorded further down with its reason, so this folder gets no entry of its
      // own.
      if (!empty_walked_folder(w, sub.get(), at)) {
        all = false;
        continue;
      }
      if (!w.dry && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
        w.out.left.push_back({at, std::strerror(errno)});
        all = false;
        continue;
      }
    } else if (!w.dry && ::unlinkat(dir, name.c_str(), 0) != 0) {
      w.out.left.push_back({at, std::strerror(errno)});
      all = false;
      continue;
    }
    // Reached by what was removed or, in a dry run, would be: a folder with two files adds 3, one
    // for itself.
    ++w.out.removed;
  }
  return all;
}

TreeRemoval walk_tree(const fs::path& root, std::span<const EntryId> keep, bool dry) {
  RemovalWalk w;
  w.dry = dry;
  w.keep = keep;
  struct statx sx{};
  if (!look_at_entry(AT_FDCWD, root.c_str(), sx)) {
    // A missing root gives an empty result, for which whole() is true.
    if (errno != ENOENT) w.out.left.push_back({root, std::strerror(errno)});
    // `out` is a member of a local, which a plain return would copy, hence the move.
    return std::move(w.out);
  }
  // A file or a link given as root is unlinked itself, without a look at `keep`.
  if (!S_ISDIR(sx.stx_mode)) {
    if (dry || ::unlink(root.c_str()) == 0) {
      ++w.out.removed;
    } else {
      w.out.left.push_back({root, std::strerror(errno)});
    }
    return std::move(w.out);
  }
  // The root has no mount above it in this walk to compare with, so only the attribute can tell
  // that it is a mount point.
  if (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) {
    w.out.left.push_back({root, kOtherMount});
    return std::move(w.out);
  }
  if (kept_entry(w, sx)) {
    w.out.left.push_back({root, kOthers});
    return std::move(w.out);
  }
  // Must be set before the walk starts: stays_why measures each subfolder against it.
  w.mount = sx.stx_mnt_id;
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    w.out.left.push_back({root, std::strerror(errno)});
    return std::move(w.out);
  }
  if (!empty_walked_folder(w, dir.get(), root)) return std::move(w.out);
  if (!dry && ::rmdir(root.c_str()) != 0) {
    w.out.left.push_back({root, std::strerror(errno)});
    return std::move(w.out);
  }
  ++w.out.removed;
  return std::move(w.out);
}

}  // namespace

TreeRemoval remove_tree(const fs::path& root, std::span<const EntryId> keep) { return walk_tree(root, keep, false); }

TreeRemoval removal_preview(const fs::path& root, std::span<const EntryId> keep) { return walk_tree(root, keep, true); }

std::string left_entries(const TreeRemoval& removal) {
  std::string left;
  for (const auto& e : removal.left) {
    if (!left.empty()) left += ", ";
    left += fmt::format("{}（{}）", quoted_path(e.path.string()), e.why);
  }
  return left;
}

std::string removal_summary(const TreeRemoval& removal) {
  return fmt::format("已删除 {} 项；保留了: {}", removal.removed, left_entries(removal));
}

}  // namespace quoma
