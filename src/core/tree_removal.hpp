#pragma once
// Removes a folder with what it holds, as `rm -r --one-file-system` would and more: a
// folder on another mount (a mounted disk, a bind mount, even of the same file system)
// is never entered, nor a folder the caller names as another's; each stays with the
// folders above it, and the result says what went and what stayed. Links are removed
// themselves, never followed. Takes no lock.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quoma {

struct EntryId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const EntryId&) const = default;
};

struct LeftEntry {
  std::filesystem::path path;
  std::string why;
};

struct TreeRemoval {
  std::size_t removed = 0;      // entries removed, folders included
  std::vector<LeftEntry> left;  // what stayed and why (the folders above it not listed)
  bool whole() const { return left.empty(); }
};

// `root` itself goes too when nothing in it stays. A root that is a mount point, or
// missing, is left as it is (a missing one is no failure).
TreeRemoval remove_tree(const std::filesystem::path& root, std::span<const EntryId> keep = {});

// What remove_tree would leave, removing nothing (`removed` counts what would go).
TreeRemoval removal_preview(const std::filesystem::path& root, std::span<const EntryId> keep = {});

// ""p"（why）, …": what stays; "已删除 N 项；保留了: …" for a removal that left something.
std::string left_entries(const TreeRemoval& removal);
std::string removal_summary(const TreeRemoval& removal);

}  // namespace quoma
