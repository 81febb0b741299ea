#pragma once
// Replacing a file's content in one step: the new bytes go to a temporary file of their
// own beside it ("<name>.tmp.<pid>.<n>", created exclusively, so two writers never share
// one), are flushed to disk, and the temporary file is renamed over the file. A reader,
// and a writer killed at any moment, find the old content or the new, never a part.
// No locking here: writers that read, change and write back hold a FileLock.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

class TemporaryFile {
 public:
  // Writes `content` to a new temporary file beside `target`, flushed to disk, with the
  // permission bits `mode` (else those of a new file under the process's umask). Fails
  // with the system's error; nothing is left behind then.
  static Result<TemporaryFile> write(const std::filesystem::path& target, std::string_view content,
                                     std::optional<mode_t> mode = std::nullopt);

  // A temporary name beside `target` for the file `existing` (a hard link: no data is
  // written, so it works on a full disk). Fails where hard links cannot be made.
  static Result<TemporaryFile> link(const std::filesystem::path& target, const std::filesystem::path& existing);

  // Renames the temporary file over `target`; on failure it is removed.
  Status rename_over(const std::filesystem::path& target) &&;

  const std::filesystem::path& path() const { return path_; }

  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  // Removes the file unless it was renamed.
  ~TemporaryFile();

 private:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The file that replacing `path` must rewrite: `path` itself, or the end of its chain of
// symbolic links, so a link (a dotfiles checkout, say) stays a link.
std::filesystem::path replacement_target(const std::filesystem::path& path);

// The permission bits of the file at `path`, when it can be examined.
std::optional<mode_t> permission_bits(const std::filesystem::path& path);

// Replaces `path` (through its links) with `content`, keeping its permission bits.
Status replace_file_content(const std::filesystem::path& path, std::string_view content);

// The same for a file that nothing may write through a link (a server record's files): a
// link at `path` is replaced by the file, never followed.
Status replace_own_file(const std::filesystem::path& path, std::string_view content);

// Removes the temporary files of `target`, and of the files named after it ("<target>.<x>",
// its backups), whose writer process is gone (killed in the middle of a write). Call it
// with the file's lock held. Never fails.
void remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace quoma
