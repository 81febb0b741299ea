#pragma once
// File helpers of the certificate authority: folders and files that hold private keys
// are made readable by their owner only, from the moment they exist.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quoma::ssl_files {

enum class Access { Default, OwnerOnly };

// Creates `base` with its missing parents (default permissions), then each of `parts`
// below it as a folder for its owner only (0700), also when it already exists.
Status make_private_folders(const std::filesystem::path& base,
                            const std::vector<std::string_view>& parts);

// Writes the whole text, replacing the file. OwnerOnly files are created 0600 and an
// existing one is narrowed to 0600 before anything is written.
Status write_file(const std::filesystem::path& path, std::string_view text,
                  Access access = Access::Default);

// An empty OwnerOnly file, for a tool to write a private key into.
Status prepare_private_file(const std::filesystem::path& path);

Status set_owner_only(const std::filesystem::path& path);

}  // namespace quoma::ssl_files
