#pragma once
// Whole-file reads and in-place writes of the record files (environment.json,
// service.json): no temporary file and no backup, as the records are kept.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

// The file's bytes; fails with the system's error, or when they are not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);
// Creates or truncates the file, then writes all of `text`.
Status write_file_in_place(const std::filesystem::path& path, std::string_view text);
// Creates the folder with its missing parents (0777 before the umask) unless it exists.
Status create_folder(const std::filesystem::path& path);

}  // namespace quoma
