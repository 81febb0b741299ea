#pragma once
// Where a version of an installed service lives and whether it is installed. Kept apart
// from the services' classes, whose install road (downloads, archives, digests) the
// command-line launcher must not link: it only asks these questions.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

// services/{type}/{version}; the version must be a single folder name.
Result<std::filesystem::path> version_install_folder(std::string_view type, const std::string& version);

// True when services/{type}/{version}/bin/{program} exists (links followed; any kind of
// file). A version that is not a single folder name is never installed.
bool program_installed(std::string_view type, const std::string& version, std::string_view program);

}  // namespace quoma
