#pragma once
// What the installable services need from the managers of configuration, shell profiles
// and service data, behind one narrow seam. The defaults reach the real process-wide
// managers; tests may replace a hook with a recorder.
//
// Lock order as everywhere: a caller that holds the service-data manager's lock may
// call add_export/add_path (they take the shell manager's lock, which may take the
// configuration lock briefly); services_folder takes the configuration lock only to
// read the folder text.

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "types/records.hpp"
#include "types/serde.hpp"

namespace quoma {

struct ServiceNeighbours {
  // The data root's services folder (APP_CONFIG_MANAGER).
  std::function<Result<std::filesystem::path>()> services_folder;
  // export NAME="value" in the managed block of both shell profiles (SHELL_MANAGER).
  std::function<Status(const std::string& name, const std::string& value)> add_export;
  // Puts a folder on the managed block's search path of both profiles (SHELL_MANAGER).
  std::function<Status(const std::string& path)> add_path;
  // Stores one metadata entry of a service data record under an environment
  // (ENV_SERV_DATA_MANAGER's set_metadata, under that manager's lock).
  std::function<Status(const std::string& environment_id, const ServiceData& service_data, const std::string& key,
                       const Json& value)>
      set_metadata;
  // The data root's envs folder (APP_CONFIG_MANAGER), for services' per-environment folders.
  std::function<Result<std::filesystem::path>()> envs_folder;
  // The record as stored, password values put back from the keychain
  // (ENV_SERV_DATA_MANAGER's stored_record, under that manager's lock); a record that is
  // not stored fails with the refusal.
  std::function<Result<ServiceData>(const std::string& environment_id, const ServiceData& caller)> stored_record;
  // Stores one metadata entry of a service data record and exports it as NAME="value"
  // in both profiles, as one change: on a failure neither the record nor a profile has
  // changed (ENV_SERV_DATA_MANAGER's set_exported_metadata, under that manager's lock).
  std::function<Status(const std::string& environment_id, const ServiceData& service_data, const std::string& name,
                       const std::string& value)>
      set_exported_metadata;
};

// The process-wide hooks.
ServiceNeighbours& service_neighbours();

}  // namespace quoma
