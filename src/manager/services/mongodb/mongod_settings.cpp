/*
 * Finds a server's port, bind address, folders, log file and process from its record and its
 * mongod.conf. The file is parsed with yaml-cpp and each value is classified by kind_of before
 * use, so a value of an unexpected kind gives a default or nothing. YAML exceptions are turned
 * into such results here. No parsed document is kept between calls, so each call sees the file as
 * it is then.
 */
#include "manager/services/mongodb/mongod_settings.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <regex>

#include <yaml-cpp/yaml.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Other takes in nulls, booleans, negative, octal and hex integers, reals, and nodes that are not
// scalars; callers ignore such values.
enum class ScalarKind { String, UnsignedInt, Other };

// How YAML's core schema reads a plain scalar; quoted scalars and !!str are strings. A
// tag of our own does not change what the text is.
ScalarKind plain_kind(const std::string& text) {
  static const std::regex null_or_bool("^(~|null|Null|NULL|true|True|TRUE|false|False|FALSE)?$");
  static const std::regex decimal("^\\+?[0-9]+$");
  static const std::regex other_int("^(-[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$");
  static const std::regex real("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$|^[-+]?\\.(inf|Inf|INF)$|^\\.(nan|NaN|NAN)$");
  if (std::regex_match(text, decimal)) return ScalarKind::UnsignedInt;
  if (std::regex_match(text, null_or_bool) || std::regex_match(text, other_int) || std::regex_match(text, real))
    return ScalarKind::Other;
  return ScalarKind::String;
}

ScalarKind kind_of(const YAML::Node& node) {
  if (!node.IsScalar()) return ScalarKind::Other;
  const std::string& tag = node.Tag();
  // yaml-cpp gives a quoted scalar the tag "!", so "27017" in quotes is a string although its text
  // is all digits.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return ScalarKind::String;
  return plain_kind(node.Scalar());
}

// The digits of an unsigned integer scalar, without a sign or leading zeros; none when it
// is out of the 64-bit range.
std::optional<std::string> unsigned_digits(std::string text) {
  // from_chars accepts no plus sign, so it is removed first: +027017 becomes 027017, is read as
  // 27017 and printed without the zero.
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::to_string(value);
}

std::optional<YAML::Node> load_yaml(const fs::path& config) {
  auto text = read_whole_file(config);
  if (!text) return std::nullopt;
  try {
    return YAML::Load(*text);
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> string_at(const YAML::Node& doc, const char* section, const char* key) {
  try {
    // Both levels must be maps before a key is looked up; an absent section ends here as none.
    if (!doc.IsMap() || !doc[section] || !doc[section].IsMap()) return std::nullopt;
    const YAML::Node value = doc[section][key];
    if (!value || kind_of(value) != ScalarKind::String) return std::nullopt;
    return value.Scalar();
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

Status make_settings_folder(const fs::path& path, std::string_view record) {
  log::info(log_module::kMongodb, "{}: {}", record, quoted_path(path.string()));
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return system_error(quoted_path(path.string()), ec.value());
  return {};
}

}  // namespace

std::optional<std::string> metadata_string(const ServiceData& record, std::string_view key) {
  if (!record.metadata || !record.metadata->is_object()) return std::nullopt;
  auto it = record.metadata->find(std::string(key));
  if (it == record.metadata->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

fs::path run_config_path(const ServiceData& record, const fs::path& install) {
  if (auto entry = metadata_string(record, "MONGODB_CONFIG")) return fs::path(*entry);
  return install / "mongod.conf";
}

MongodNetwork read_mongod_network(const fs::path& config, BindKeys keys) {
  MongodNetwork network;
  auto doc = load_yaml(config);
  if (!doc) return network;
  try {
    if (!doc->IsMap() || !(*doc)["net"] || !(*doc)["net"].IsMap()) return network;
    const YAML::Node net = (*doc)["net"];
    if (const YAML::Node port = net["port"]) {
      if (kind_of(port) == ScalarKind::String) {
        network.port = port.Scalar();
      } else if (kind_of(port) == ScalarKind::UnsignedInt) {
        if (auto digits = unsigned_digits(port.Scalar())) network.port = *digits;
      }
    }
    const YAML::Node bind_ip = net["bindIp"];
    // A bindIp that is present wins even when it is not a string; the default address then stays
    // and bind_ip is not consulted.
    const YAML::Node bind = bind_ip || keys == BindKeys::BindIpOnly ? bind_ip : net["bind_ip"];
    if (bind && kind_of(bind) == ScalarKind::String) network.bind_ip = bind.Scalar();
  } catch (const YAML::Exception&) {
    // Returns fresh defaults, so a port read before the exception is not paired with a default
    // address.
    return MongodNetwork{};
  }
  return network;
}

Status ensure_config_directories(const fs::path& config) {
  auto text = read_whole_file(config);
  if (!text) return std::move(text).error();
  YAML::Node doc;
  try {
    // Parsed here and not through load_yaml, which would merge the two cases kept apart here: an
    // unreadable file is an error, a malformed one is success with nothing to create.
    doc = YAML::Load(*text);
  } catch (const YAML::Exception&) {
    return {};
  }
  if (auto db_path = string_at(doc, "storage", "dbPath"); db_path && !path_exists(*db_path)) {
    if (auto st = make_settings_folder(*db_path, "创建数据目录"); !st) return st;
  }
  if (auto log_path = string_at(doc, "systemLog", "path")) {
    const fs::path parent = fs::path(*log_path).parent_path();
    // A bare file name such as mongod.log has an empty parent, and there is no folder to make for
    // it.
    if (!parent.empty() && !path_exists(parent)) {
      if (auto st = make_settings_folder(parent, "创建日志目录"); !st) return st;
    }
  }
  return {};
}

std::optional<fs::path> config_log_path(const fs::path& config) {
  auto doc = load_yaml(config);
  if (!doc) return std::nullopt;
  auto path = string_at(*doc, "systemLog", "path");
  if (!path) return std::nullopt;
  return fs::path(*path);
}

std::optional<pid_t> running_record_server(const MongodRunFiles& files) {
  return run_control::find_server(files.pid_file, files.identity());
}

bool data_folder_locked(const fs::path& db_path) {
  const int fd = ::open((db_path / "mongod.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // LOCK_NB makes the probe return at once. Only EWOULDBLOCK means another holder; a lock we
  // obtain, or another flock error, gives false. errno is read before close can change it.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // closing drops the lock we may have taken
  return locked;
}

}  // namespace quoma
