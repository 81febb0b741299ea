#pragma once
// Reading a whole file with POSIX calls: a failure (no file, a folder, no permission) is
// an error value naming the path, never an exception.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same, with none when the file does not exist.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// A /proc file read the same way; none when it cannot be read, a process that ended
// before or during the read (ESRCH, ENOENT) included. For scans of other processes, which
// may end at any moment: a stream would throw from the middle of a read.
std::optional<std::string> read_proc_file(const std::string& path);

// What sits at a path.
enum class EntryKind { Missing, Regular, Link, Folder, Fifo, Socket, Device, Unreadable };

// A small file that others may have replaced by anything (a pid file): looked at without
// following a link (unless `links` says so), opened only when it is a regular file
// (O_NONBLOCK, so a FIFO never blocks the reader), and read up to `limit` bytes.
// `too_large` when it holds more; the text is then empty.
enum class Links { NotFollowed, Followed };
struct SmallFile {
  EntryKind kind = EntryKind::Missing;
  std::string text;
  bool too_large = false;
  std::uintmax_t size = 0;
  nlink_t links = 0;
  timespec modified{};
  int error = 0;  // the system's reason when Unreadable
  // Whether it is a regular file within the limit, its text read.
  bool readable() const { return kind == EntryKind::Regular && !too_large; }
};
SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit, Links links = Links::NotFollowed);

// A whole regular file (links followed) of at most `limit` bytes, read as above: an
// error naming the path for anything else (a FIFO, a folder, a larger file).
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);
// The same, with none when nothing is there.
Result<std::optional<std::string>> read_regular_file_if_present(const std::filesystem::path& path, std::size_t limit);

// The words for an entry kind in messages: "符号链接", "文件夹", …
std::string_view entry_kind_words(EntryKind kind);

}  // namespace quoma
