#pragma once
// Copies folder trees the way `cp -a` does, never following a symbolic link: folders with
// their modes and times, regular files with their content, modes and times, symbolic links
// as links with their text unchanged (so relative links inside the tree keep working),
// and files hard-linked to each other as hard links again. Sockets, FIFOs and devices are
// skipped with a log line. Ownership is carried over where the system lets us (as root).
// Holes stay holes: only a file's data extents (SEEK_DATA/SEEK_HOLE) are written, so a
// database's sparse file takes no more room in the copy than in the original.
//
// Progress counts what has to be written: each file's size, or its allocated bytes where
// holes make those fewer (a 2 GiB sparse file using 28 KB counts 28 KB).
//
// Not thread-safe: one copier per run. A failure stops at the first error and leaves what
// was written so far; the caller removes it.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quoma {

// The bytes of the regular files of a tree as progress counts them (a file with several
// names counted once): what TreeCopier::copy will report at its end. A missing root counts 0.
Result<std::uint64_t> tree_bytes(const std::filesystem::path& root);

// A tree's bytes as tree_bytes counts them, and its symbolic links (their paths below
// `root`, which is itself never followed), from one walk.
struct TreeSurvey {
  std::uint64_t bytes = 0;
  std::vector<std::filesystem::path> links;
};
Result<TreeSurvey> survey_tree(const std::filesystem::path& root);

class TreeCopier {
 public:
  // Called with the bytes copied so far (as tree_bytes counts them), after every chunk written.
  using Progress = std::function<void(std::uint64_t copied)>;
  explicit TreeCopier(Progress progress = {}) : progress_(std::move(progress)) {}

  // Copies the folder `from` to `to`, which must not exist yet (its parent must). Hard
  // links are kept among every tree this copier has copied.
  Status copy(const std::filesystem::path& from, const std::filesystem::path& to);

  std::uint64_t copied() const { return copied_; }

 private:
  Status copy_folder(int from_dir, int to_dir, const std::filesystem::path& from, const std::filesystem::path& to);
  Status copy_entry(int from_dir, int to_dir, const std::string& name, const std::filesystem::path& from,
                    const std::filesystem::path& to);
  Status copy_file(int from_dir, int to_dir, const std::string& name, const struct stat& st,
                   const std::filesystem::path& from, const std::filesystem::path& to);
  // Writes the data extents of `in` at the same offsets of `out` and gives `out` the size
  // of `in`; reports at most `counted` bytes for the file.
  Status copy_content(int in, int out, std::uint64_t counted, const std::filesystem::path& from,
                      const std::filesystem::path& to);
  Status copy_range(int in, int out, off_t offset, off_t length, std::uint64_t& counted,
                    const std::filesystem::path& from, const std::filesystem::path& to);
  void add(std::uint64_t bytes);
  bool kernel_copy_ = true;  // copy_file_range until the system refuses it
  std::vector<char> buffer_;

  Progress progress_;
  std::uint64_t copied_ = 0;
  // First copy of each multiply-linked source file: (device, inode) -> its copy's path.
  std::map<std::pair<dev_t, ino_t>, std::filesystem::path> linked_;
};

}  // namespace quoma
