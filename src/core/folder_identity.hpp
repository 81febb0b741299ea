#pragma once
// Where a path leads, as the file system says: the device and inode of the path and of
// each of its ancestors, links followed, so a link or a bind mount onto a folder is that
// folder. A part of the path that does not exist yet is named below its deepest existing
// ancestor. Reads the file system, changes nothing.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quoma {

struct FolderKey {
  dev_t device = 0;
  ino_t inode = 0;
  std::string below;  // the names under the existing entry that do not exist (yet)
  bool operator==(const FolderKey&) const = default;
};

// The keys of an absolute path and of each of its ancestors, the path's own first. Empty
// for a relative or empty path.
std::vector<FolderKey> folder_chain(const std::filesystem::path& path);

// With two chains: the same entry; `inner` the same as `outer` or below it.
bool same_entry_key(const std::vector<FolderKey>& a, const std::vector<FolderKey>& b);
bool entry_within(const std::vector<FolderKey>& inner, const std::vector<FolderKey>& outer);

}  // namespace quoma
