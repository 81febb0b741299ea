#pragma once
// What the servers of a data root will need of its paths, checked before anything is
// fetched, initialised, started or moved there: a server that cannot live below a root
// then fails at once, naming the limit, instead of after a download, half-way through an
// initialisation or with a crash of its own.
//
// One table holds each engine's needs (its programs' bound on a path, how deep they reach
// below an install and a record folder, the characters its install folder cannot hold
// and which configuration file carries its record's paths); the paths themselves are
// built by the services (root_needs.hpp), so the lengths measured are those the servers
// will be given. Pure: nothing here touches the file system.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "types/enums.hpp"

namespace quoma::root_limits {

// sun_path holds 108 bytes, its NUL included.
inline constexpr std::size_t kSocketPathMax = 107;
// PATH_MAX (4096) and NAME_MAX, without the NUL.
inline constexpr std::size_t kPathMax = 4095;
inline constexpr std::size_t kNameMax = 255;

// The paths one version's servers will be given, as the service builds them.
struct ServerPaths {
  std::filesystem::path root;     // the data root below which they lie (for the advice)
  std::filesystem::path install;  // the version's install folder
  // The folder the install folder's links lead to, when a rule counts it too.
  std::optional<std::filesystem::path> install_resolved;
  std::optional<std::filesystem::path> record;  // the record's folder, when a record is checked
  std::optional<std::filesystem::path> data;    // its data folder, where the engine's is apart
  std::vector<std::filesystem::path> sockets;   // the unix sockets its servers will create
  std::string socket_advice;                    // what to do about a socket outside the root too long
  std::string note;                             // after a length refusal: how the record was chosen
};

// Run: the start of a record already initialised. Initialise: a download, an
// initialisation or a move, which need all that a new record's initialisation needs.
enum class Use { Run, Initialise };

// The first need of `type`'s servers that `paths` cannot meet, in this order: control
// characters (any byte below 0x20, and 0x7f) anywhere, the characters the engine's install
// folder cannot hold (Initialise only), a record path its configuration file cannot carry
// (not UTF-8), a name longer than NAME_MAX, a socket longer than 107 bytes, a folder whose
// files would pass the engine's path bound. Types without servers need nothing.
Status check(ServiceType type, const ServerPaths& paths, Use use);

// Whether a unix socket can be made at `path`.
bool fits_socket(const std::filesystem::path& path);

}  // namespace quoma::root_limits
