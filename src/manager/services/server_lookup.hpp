#pragma once
// Which server of a record runs, as its type's registration places it (server_registry.hpp)
// and its identity rule finds it (server_identity.hpp). For the guard, the data-root move,
// the usage figures and the running-servers list; none for types that registered nothing.
// Reads the store and /proc, takes no lock (the caller holds the record's where it must).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace quoma::lifecycle {

// A record's running server, as the guard names it.
struct RunningServer {
  pid_t pid = 0;
  std::string name;  // "MariaDB 10.11.6 (环境 e1)"
};

// "MariaDB 10.11.6 (环境 e1)".
std::string server_name(const std::string& env_id, const ServiceData& record);

// The record's running server, by its type's rule (find_running).
Result<std::optional<RunningServer>> running_server(const std::string& env_id, const ServiceData& record);

// The same, or else a process the record left running (a killed postmaster's backend),
// which still uses its files (one pass over the processes): for the guard and the
// data-root move.
Result<std::optional<RunningServer>> running_or_left(const std::string& env_id, const ServiceData& record);

// The records of registered server types stored below an envs folder, in environment
// `only_env`, of `only_type` and `only_version` where given (empty: all). A folder whose
// record file is gone or unreadable stands as its type and version alone: its server may
// still run.
struct ServerRecord {
  std::string env_id;
  ServiceData record;
};
std::vector<ServerRecord> server_records(const std::filesystem::path& envs, const std::string& only_env,
                                         std::optional<ServiceType> only_type, const std::string& only_version);

}  // namespace quoma::lifecycle
