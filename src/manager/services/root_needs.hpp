#pragma once
// The paths the servers of a data root will be given, built by the services' own path
// builders, and the checks of root_limits run on them at the moments that decide: before
// a download, before an initialisation or a start, and before a move of the data root.
//
// At a download the record that will use the version is not known yet: its folders are
// measured with the longest environment id the program makes, the page's (a
// UUID and "env", 39 characters), whatever environments exist, so a root that a new
// record's start would refuse is refused before anything is fetched. Each record is
// checked again, with its own id, before its initialisation and its start.
//
// Reads folder names only (the data root's environments and versions); no lock is taken.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "manager/services/root_limits.hpp"
#include "types/enums.hpp"

namespace quoma::root_needs {

// An environment id as the page makes them: a random UUID followed by "env".
inline constexpr std::size_t kPageEnvironmentIdLength = 39;

// The servers' paths of `type` installed at `install`, for the record folder `record` when
// given (its sockets included), below the data root `root`.
root_limits::ServerPaths server_paths(ServiceType type, const std::filesystem::path& root,
                                      const std::filesystem::path& install,
                                      const std::optional<std::filesystem::path>& record);

// The data root in force (the services folder's parent); empty when it cannot be read.
std::filesystem::path current_root();

// Before a download of `version` into the data root in force.
Status check_download(ServiceType type, const std::string& version);

// Before a move of the data root: every installed server version and every server record
// folder of `old_root`, as they will lie below `new_root`.
Status check_move(const std::filesystem::path& old_root, const std::filesystem::path& new_root);

}  // namespace quoma::root_needs
