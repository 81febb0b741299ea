#pragma once
// Whole-file reads and writes of the record files (environment.json, service.json). A write
// replaces the file at once (temporary file, then rename); there is no backup.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

// The file's bytes; fails with the system's error, or when they are not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);
// Replaces the file with `text` in one step: readers see the old bytes or the new ones.
Status replace_file(const std::filesystem::path& path, std::string_view text);
// Creates the folder with its missing parents (0777 before the umask) unless it exists.
Status create_folder(const std::filesystem::path& path);

}  // namespace quoma
