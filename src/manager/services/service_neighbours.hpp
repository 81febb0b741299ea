#pragma once
// What the installable services need from the managers of environments, service data,
// shell profiles and configuration, behind one narrow seam. Start-up (or a test) points
// each hook at the real manager; until then the services folder falls back to the default
// data root ($HOME/.quoma/services) and the profile and metadata hooks fail.
//
// Hooks are called without any lock of the caller's held, except where the caller's
// contract says so (the npm settings commands hold the service-data manager's lock).

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "types/serde.hpp"

namespace quoma {

struct ServiceNeighbours {
  // The data root's services folder (takes the configuration manager's lock briefly).
  std::function<Result<std::filesystem::path>()> services_folder;
  // Writes "export NAME=value" into the managed block of both shell profiles.
  std::function<Status(const std::string& name, const std::string& value)> add_export;
  // Adds a folder to the managed block's PATH line of both profiles.
  std::function<Status(const std::string& path)> add_path;
  // Stores one metadata entry of a service data record under an environment.
  std::function<Status(const std::string& environment_id, const Json& service_data, const std::string& key,
                       const Json& value)>
      set_metadata;
};

// The process-wide hooks; set them before commands run.
ServiceNeighbours& service_neighbours();

}  // namespace quoma
