#pragma once
// What the run control and the launchers read from a record and its mongod.conf: the
// configuration path, the network settings, the folders the file names, and where a
// record's server is found again (its pid file, checked against /proc).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "manager/services/run_control.hpp"
#include "types/records.hpp"

namespace quoma {

// A metadata entry when it holds a JSON string; none for a missing map, a missing key or
// another kind of value.
std::optional<std::string> metadata_string(const ServiceData& record, std::string_view key);

// MONGODB_CONFIG when it holds a string (an empty one too), else mongod.conf in the
// install folder.
std::filesystem::path run_config_path(const ServiceData& record, const std::filesystem::path& install);

// Which keys give the bind address: the status also reads net.bind_ip when net has no
// bindIp; the launchers read bindIp alone.
enum class BindKeys { BindIpOrBindUnderscoreIp, BindIpOnly };

struct MongodNetwork {
  std::string port = "27017";
  std::string bind_ip = "127.0.0.1";
};

// net.port (an unsigned integer as its digits, or a string unchanged) and the bind
// address (a string unchanged); the defaults hold for a missing, unreadable or non-YAML
// file and for values of any other kind. A YAML tag counts as the value it tags.
MongodNetwork read_mongod_network(const std::filesystem::path& config, BindKeys keys);

// Creates storage.dbPath and the folder of systemLog.path when the file names them as
// strings and nothing exists there. A file that is not YAML creates nothing; a file that
// cannot be read, or a folder that cannot be made, is an error.
Status ensure_config_directories(const std::filesystem::path& config);

// systemLog.path when the file names one as a string.
std::optional<std::filesystem::path> config_log_path(const std::filesystem::path& config);

// The files of one record's server.
struct MongodRunFiles {
  std::filesystem::path install;      // services/mongodb/{version}
  std::filesystem::path mongod;       // install/bin/mongod
  std::filesystem::path data_folder;  // envs/{env}/mongodb/{version}
  std::filesystem::path pid_file;     // data_folder/mongod.pid, written at start
  // The server runs in the record's folder (the start sets it): the configuration file
  // may be shared by records, the folder never is.
  run_control::ServerIdentity identity() const { return {mongod, install, data_folder, {}}; }
};

// The record's server started by us: the pid file names a live mongod of this install
// folder, run by this user.
std::optional<pid_t> running_record_server(const MongodRunFiles& files);

// Whether a server holds the lock of `db_path` (mongod keeps an exclusive flock on
// db_path/mongod.lock while it runs).
bool data_folder_locked(const std::filesystem::path& db_path);

}  // namespace quoma
