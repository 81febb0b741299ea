#pragma once
// Writes an unpacked tree below a destination folder. Every name is taken one component
// at a time, with O_NOFOLLOW, from a folder handle held open, and created with calls that
// never follow a final link (O_CREAT|O_EXCL, mkdirat, symlinkat, linkat without
// AT_SYMLINK_FOLLOW), so nothing is ever written through a symbolic link and nothing
// lands outside the destination. The handles on the way to the last entry's folder stay
// open, so an archive in tree order costs one open per folder, not one per component
// per entry (libarchive's own disk writer walked every component of the absolute path per
// entry: 2.6x slower on an archive of 20,000 small files; bench/install_vs_curl.sh). Callers hand in relative names that are already free of "..", "." and
// empty components.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace quoma {

// What stands where a folder is needed on the way to an entry: a regular file is always
// replaced by a folder; a symbolic link is replaced too, or the entry is skipped.
enum class LinkOnTheWay { Replace, Skip };

struct TreeMeta {
  mode_t mode = 0;  // permission bits only
  std::optional<timespec> atime;
  std::optional<timespec> mtime;
};

// A regular file being written; its mode and times are applied by close().
class TreeFile {
 public:
  Status write(const void* data, std::size_t size, std::int64_t offset);
  // `size` (when known) extends a file whose last bytes were a hole.
  Status close(std::optional<std::int64_t> size);

 private:
  friend class TreeWriter;
  TreeFile(UniqueFd fd, std::filesystem::path rel, const TreeMeta& meta, bool modes, bool times, mode_t umask)
      : fd_(std::move(fd)), rel_(std::move(rel)), meta_(meta), modes_(modes), times_(times), umask_(umask) {}
  UniqueFd fd_;
  std::filesystem::path rel_;
  TreeMeta meta_;
  bool modes_;
  bool times_;
  mode_t umask_;
  std::int64_t end_ = 0;
};

class TreeWriter {
 public:
  struct Options {
    bool modes = true;  // exact permission bits, else the defaults under the umask
    bool times = true;  // access and modification times
    LinkOnTheWay on_link = LinkOnTheWay::Replace;
  };

  static Result<TreeWriter> open(const std::filesystem::path& destination, Options options);

  // Each returns false when the entry is skipped (a link on the way under Skip).
  Result<bool> folder(const std::filesystem::path& rel, const TreeMeta& meta);
  Result<std::optional<TreeFile>> file(const std::filesystem::path& rel, const TreeMeta& meta);
  Result<bool> symlink(const std::filesystem::path& rel, const std::string& target, const TreeMeta& meta);
  // A hard link to `target`, an entry already written below the destination; a link on
  // the way to it fails the entry under Replace (nothing is replaced to reach a target).
  Result<bool> hardlink(const std::filesystem::path& rel, const std::filesystem::path& target);
  // Gives folders their modes and times, once nothing more is written inside them.
  Status finish();

 private:
  TreeWriter(UniqueFd root, Options options, mode_t umask);
  struct Held {
    std::string name;
    UniqueFd fd;
  };
  // The folder holding `rel`'s last component: a borrowed handle, -1 when skipped.
  Result<int> parent_of(const std::filesystem::path& rel, bool create);
  // A handle on the folder `name` in `at` (made when missing and `create`); an invalid one
  // when a link or file stands there and is not to be replaced. `rel` names the entry.
  Result<UniqueFd> enter(int at, const std::string& name, std::size_t depth, bool create,
                         const std::filesystem::path& rel);
  // Removes what stands at `name` in the folder `at` (`depth` below the root), an empty
  // folder included, so it can be made anew.
  Status clear(int at, const std::string& name, std::size_t depth, const std::filesystem::path& rel);
  Error failed(const std::filesystem::path& rel, int err) const;

  UniqueFd root_;
  Options options_;
  mode_t umask_;
  std::vector<Held> held_;   // the folders from the root down to the last entry's folder
  UniqueFd deep_;            // the last folder, when deeper than what is held
  std::vector<std::string> parts_;
  std::map<std::filesystem::path, TreeMeta> folders_;  // folder entries' modes and times
};

}  // namespace quoma
