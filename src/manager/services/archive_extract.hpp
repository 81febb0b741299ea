#pragma once
// Unpacking of downloaded archives (tar.gz, tar.xz, zip, with any compression libarchive
// reads) in process. Entries can never land outside the destination: absolute names,
// ".." steps and writes through symbolic links are refused, ownership is never applied,
// permission bits are masked to 0777. Device, FIFO and socket entries are skipped on every
// road. A refused or failing entry fails the whole unpack, and so does unpacked content
// past `max_bytes`; what was written so far is left for the caller to remove (installs
// unpack into a scratch folder, see installable.hpp). libarchive only reads; the tree is
// written relative to folder handles held open (tree_writer.hpp), which is what keeps
// links from being followed and an archive of many small files cheap to unpack.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

struct ExtractOptions {
  // Leading path components dropped from every entry (tar --strip-components).
  int strip_components = 0;
  // Polled between entries; an error stops the unpack with that error.
  std::function<Status()> should_stop;
  // Maps an entry's name to its place below the destination; none skips the entry. When
  // set it replaces strip_components, and unsafe entries (".." or absolute names, hard
  // links to such names, links leading out of the destination, paths through a link)
  // are skipped instead of failing the unpack.
  std::function<std::optional<std::filesystem::path>(std::string_view name)> entry_path;
  // Files and folders only, created with default permissions; no modes or times taken
  // from the archive (what a zip member carries is not trusted).
  bool plain_files = false;
  // The most bytes of file content the unpack may write; 0 for no limit.
  std::uint64_t max_bytes = 0;
};

Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       const ExtractOptions& options = {});

// Zip layout handling: unpacks into a scratch folder "temp_<uuid>" beside `install_dir`;
// when the archive holds one top folder, its contents move into `install_dir`, otherwise
// the top-level items do; the scratch folder is then removed, on failure too. Of
// `options`, strip_components is ignored.
Status extract_zip_into(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                        const ExtractOptions& options = {});

}  // namespace quoma
