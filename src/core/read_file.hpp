#pragma once
// Reading a whole file with POSIX calls: a failure (no file, a folder, no permission) is
// an error value naming the path, never an exception.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace quoma {

Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same, with none when the file does not exist.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// A /proc file read the same way; none when it cannot be read, a process that ended
// before or during the read (ESRCH, ENOENT) included. For scans of other processes, which
// may end at any moment: a stream would throw from the middle of a read.
std::optional<std::string> read_proc_file(const std::string& path);

}  // namespace quoma
