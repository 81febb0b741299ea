#pragma once
// mongod.conf: the file an initialisation writes into a record's folder, the checks on
// what goes into it, and what the run control and the launchers read back from whichever
// file a record's server runs with. The file is YAML read by mongod and by us: paths are
// double-quoted scalars (any byte a Linux file name may hold survives, backslashes
// included), the port is a bare decimal number, the bind address is validated before it
// is written or put into an address. Reads never block on a FIFO in the file's place.
// The replica set's key file, which the file names, is made here too
// (MongodbService::create_keyfile).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "types/records.hpp"

namespace quoma {

enum class ReplicaSet { No, Yes };

// The port text as a TCP port 1-65535: decimal digits only. "端口无效: ..." otherwise.
Result<std::uint16_t> parse_mongodb_port(std::string_view text);

// A comma-separated list of IPv4 addresses, IPv6 addresses and host names, without
// blanks. "绑定地址无效: ..." otherwise.
Status check_mongodb_bind_ip(std::string_view text);

// `text` as a YAML double-quoted scalar, escaping what YAML readers would not take
// literally. Expects valid UTF-8.
std::string yaml_double_quoted(std::string_view text);

struct MongodConfig {
  std::filesystem::path db_path;
  std::filesystem::path logs_dir;  // the log file is mongod.log inside it
  std::filesystem::path keyfile;   // used in the replica-set form only
  std::string port;
  std::string bind_ip;
  ReplicaSet replica_set = ReplicaSet::No;
};

// The file's text; fails when the port or bind address is refused, or a path is not
// UTF-8 (YAML could only name another folder).
Result<std::string> mongod_config_text(const MongodConfig& config);

// The file a record's server runs with: MONGODB_CONFIG when it holds a string (an empty
// one too), else mongod.conf in the install folder.
std::filesystem::path run_config_path(const ServiceData& record, const std::filesystem::path& install);

// (MongodbService::create_default_config writes the text to a file.)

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

// storage.dbPath when the file names one as a string.
std::optional<std::filesystem::path> config_db_path(const std::filesystem::path& config);

// systemLog.path when the file names one as a string.
std::optional<std::filesystem::path> config_log_path(const std::filesystem::path& config);

}  // namespace quoma
