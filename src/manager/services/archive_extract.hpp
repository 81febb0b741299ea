#pragma once
// Unpacking of downloaded archives (tar.gz, tar.xz, zip, with any compression libarchive
// reads) in process. Entries can never land outside the destination: absolute names,
// ".." steps and writes through symbolic links are refused, ownership is never applied,
// permission bits are masked to 0777. A refused or failing entry fails the whole unpack.

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace quoma {

struct ExtractOptions {
  // Leading path components dropped from every entry (tar --strip-components).
  int strip_components = 0;
  // Polled between entries; an error stops the unpack with that error.
  std::function<Status()> should_stop;
};

Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       const ExtractOptions& options = {});

// Zip layout handling: unpacks into a scratch folder "temp_<uuid>" beside `install_dir`;
// when the archive holds one top folder, its contents move into `install_dir`, otherwise
// the top-level items do; the scratch folder is then removed (left in place on failure).
Status extract_zip_into(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                        const ExtractOptions& options = {});

}  // namespace quoma
