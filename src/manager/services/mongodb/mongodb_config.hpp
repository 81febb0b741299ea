#pragma once
// mongod.conf of a MongoDB data folder and the checks on what goes into it. The file is
// YAML read by mongod and by our run control: paths are double-quoted scalars (any byte a
// Linux file name may hold survives, backslashes included), the port is a bare decimal
// number, the bind address is validated before it is written or put into an address.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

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

}  // namespace quoma
