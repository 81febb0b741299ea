#pragma once
// Real archives built at test time with libarchive's writer.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quoma::test {

struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice, BlockDevice, Socket };
  std::string name;
  std::string content;  // file content, or the link target
  int mode = 0644;
  Kind kind = Kind::File;
};

enum class ArchiveFormat { TarGz, TarXz, Zip };

void write_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

// A Node.js-like tree under `top`/: bin/node (a script that prints `version`),
// bin/npm (a link to ../lib/node_modules/npm/bin/npm-cli.js) and that file.
std::vector<ArchiveEntry> node_like_entries(const std::string& top, const std::string& version);

std::string sha256_hex_of_file(const std::filesystem::path& path);

}  // namespace quoma::test
