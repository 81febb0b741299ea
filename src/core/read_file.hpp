#pragma once
// Reading a whole file with POSIX calls: a failure (no file, a folder, no permission) is
// an error value naming the path, never an exception.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace quoma {

Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quoma
