/*
 * Turns a MongodConfig into the text of mongod.conf, writes that file and the replica set's key
 * file, and reads settings back from a configuration file. On the way out the port, bind address
 * and paths are checked or quoted before the file is opened, so refused settings leave an existing
 * one untouched. On the way in the YAML is parsed anew on each call and each scalar's kind is
 * judged from its tag and text, since a quoted 27017 and a bare one are different types. Readers
 * answer with defaults or nothing when the file is unusable; ensure_config_directories alone
 * reports a failed read.
 */
#include "manager/services/mongodb/mongod_conf.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <regex>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <yaml-cpp/yaml.h>

#include "core/host_name.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/setting_values.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = 756;  // a multiple of 3: Base64 without padding

// An empty item is refused as well: neither inet_pton call takes it, and the digits-and-dots
// search finds no other character in it. "1.2.3" ends the same way.
bool is_address_or_host(std::string_view item) {
  const std::string text(item);
  unsigned char buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return true;
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return true;
  // A name made of digits and dots only would be an address that inet_pton refused.
  if (text.find_first_not_of("0123456789.") == std::string::npos) return false;
  return is_host_name(item);
}

bool is_plain_bind_ip(std::string_view text) {
  return text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,-") ==
         std::string_view::npos;
}

void append_escape(std::string& out, char32_t cp) {
  if (cp <= 0xFF) {
    out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
  } else {
    out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
  }
}

Result<std::string> path_scalar(const fs::path& path, std::string_view what) {
  const std::string& text = path.native();
  // yaml_double_quoted decodes without checking, so the text must be proved valid UTF-8 first.
  if (!is_valid_utf8(text))
    return Error(fmt::format("{}不是有效的 UTF-8 文本: {}", what, quoted_path(to_utf8_lossy(text))));
  return yaml_double_quoted(text);
}

enum class ScalarKind { String, UnsignedInt, Other };

// How YAML's core schema reads a plain scalar; quoted scalars and !!str are strings. A
// tag of our own does not change what the text is.
ScalarKind plain_kind(const std::string& text) {
  // The closing "?" lets empty text match too, which YAML reads as null.
  static const std::regex null_or_bool("^(~|null|Null|NULL|true|True|TRUE|false|False|FALSE)?$");
  static const std::regex decimal("^\\+?[0-9]+$");
  static const std::regex other_int("^(-[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$");
  static const std::regex real("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$|^[-+]?\\.(inf|Inf|INF)$|^\\.(nan|NaN|NAN)$");
  // Must come before the other patterns: "27017" also matches `real` and would end as Other.
  if (std::regex_match(text, decimal)) return ScalarKind::UnsignedInt;
  if (std::regex_match(text, null_or_bool) || std::regex_match(text, other_int) || std::regex_match(text, real))
    return ScalarKind::Other;
  return ScalarKind::String;
}

ScalarKind kind_of(const YAML::Node& node) {
  if (!node.IsScalar()) return ScalarKind::Other;
  const std::string& tag = node.Tag();
  // yaml-cpp gives a quoted scalar the tag "!", so a quoted "27017" is a String while the bare
  // number goes on to plain_kind.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return ScalarKind::String;
  return plain_kind(node.Scalar());
}

// The digits of an unsigned integer scalar, without a sign or leading zeros; none when it
// is out of the 64-bit range.
std::optional<std::string> unsigned_digits(std::string text) {
  // from_chars takes no plus sign. "+0080" becomes "80"; 18446744073709551616, one past the
  // largest value, gives none.
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::to_string(value);
}

// A failed read and broken YAML both become nullopt, so callers cannot tell them apart.
// ensure_config_directories needs that difference and parses for itself.
std::optional<YAML::Node> load_yaml(const fs::path& config) {
  // Status polls read it: a FIFO in its place must not hold them.
  auto text = read_regular_file(config, std::size_t{16} << 20);
  if (!text) return std::nullopt;
  try {
    return YAML::Load(*text);
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> string_at(const YAML::Node& doc, const char* section, const char* key) {
  try {
    // Each level must be a map before it is indexed. A value of another kind counts as absent: a
    // bare 123 gives nullopt, a quoted "123" gives its text.
    if (!doc.IsMap() || !doc[section] || !doc[section].IsMap()) return std::nullopt;
    const YAML::Node value = doc[section][key];
    if (!value || kind_of(value) != ScalarKind::String) return std::nullopt;
    return value.Scalar();
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

// The file's path at section.key when it names one as a string.
std::optional<fs::path> named_path(const fs::path& config, const char* section, const char* key) {
  auto doc = load_yaml(config);
  if (!doc) return std::nullopt;
  auto path = string_at(*doc, section, key);
  if (!path) return std::nullopt;
  // An empty quoted string still counts as named and yields an empty path, not nullopt.
  return fs::path(*path);
}

Status make_settings_folder(const fs::path& path, std::string_view record) {
  log::info(log_module::kMongodb, "{}: {}", record, quoted_path(path.string()));
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return system_error(quoted_path(path.string()), ec.value());
  return {};
}

// The error number is an argument so that it is taken from errno before building the message can
// change it.
Error files_error(const fs::path& path, int err) { return system_error(quoted_path(path.string()), err); }

// write may accept only part of the data, so the view shrinks by what was taken until nothing is
// left; an interrupted call is repeated.
Status write_all(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return files_error(path, errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::uint16_t> parse_mongodb_port(std::string_view text) {
  if (auto port = port_from_text(text)) return *port;
  return Error("端口无效: " + quoted_path(to_utf8_lossy(text)));
}

Status check_mongodb_bind_ip(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!is_address_or_host(item)) return Error("绑定地址无效: " + quoted_path(to_utf8_lossy(text)));
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

std::string yaml_double_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        append_escape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte gives the sequence length and the mask for its payload bits. E4 B8 AD has
    // length 3: 0x4, then 0x138, then 0x4E2D. The bound on i + k keeps a cut-off sequence from
    // being read past the end.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // C1 controls, the byte-order mark and the two non-characters are not printable YAML.
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) {
      append_escape(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

Result<std::string> mongod_config_text(const MongodConfig& config) {
  auto port = parse_mongodb_port(config.port);
  if (!port) return std::move(port).error();
  if (auto st = check_mongodb_bind_ip(config.bind_ip); !st) return std::move(st).error();
  auto db_path = path_scalar(config.db_path, "数据目录");
  if (!db_path) return std::move(db_path).error();
  auto log_path = path_scalar(config.logs_dir / "mongod.log", "日志路径");
  if (!log_path) return std::move(log_path).error();
  // An IPv6 address such as "::1" holds colons, which have a meaning in YAML, so a list containing
  // one is quoted.
  const std::string bind_ip = is_plain_bind_ip(config.bind_ip) ? config.bind_ip : yaml_double_quoted(config.bind_ip);
  std::string text = fmt::format(
      "# MongoDB Configuration File\n"
      "\n"
      "# Where and how to store data.\n"
      "storage:\n"
      "  dbPath: {}\n"
      "\n"
      "# Where to write logging data.\n"
      "systemLog:\n"
      "  destination: file\n"
      "  logAppend: true\n"
      "  path: {}\n"
      "\n"
      "# Network interfaces\n"
      "net:\n"
      "  port: {}\n"
      "  bindIp: {}\n"
      "\n"
      "# Security\n"
      "security:\n"
      "  authorization: enabled\n",
      *db_path, *log_path, *port, bind_ip);
  // keyFile belongs to the security section, which the template above ends with. A section added
  // after it there would take the key instead.
  if (config.replica_set == ReplicaSet::Yes) {
    auto keyfile = path_scalar(config.keyfile, "keyfile 路径");
    if (!keyfile) return std::move(keyfile).error();
    text += fmt::format(
        "  keyFile: {}\n"
        "\n"
        "# Replication\n"
        "replication:\n"
        "  replSetName: rs0\n",
        *keyfile);
  }
  return text;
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
        // Digits outside the 64-bit range leave the default port in place.
        if (auto digits = unsigned_digits(port.Scalar())) network.port = *digits;
      }
    }
    const YAML::Node bind_ip = net["bindIp"];
    // A bindIp that is present but not a string still blocks the fallback to bind_ip, and the
    // default address then holds.
    const YAML::Node bind = bind_ip || keys == BindKeys::BindIpOnly ? bind_ip : net["bind_ip"];
    if (bind && kind_of(bind) == ScalarKind::String) network.bind_ip = bind.Scalar();
  } catch (const YAML::Exception&) {
    // A fresh object, so a port read before the exception is not returned beside a default
    // address.
    return MongodNetwork{};
  }
  return network;
}

Status ensure_config_directories(const fs::path& config) {
  auto text = read_regular_file(config, std::size_t{16} << 20);
  if (!text) return std::move(text).error();
  YAML::Node doc;
  try {
    doc = YAML::Load(*text);
  } catch (const YAML::Exception&) {
    // mongod.conf that is not YAML names no folders, so there is nothing to create and this counts
    // as success.
    return {};
  }
  if (auto db_path = string_at(doc, "storage", "dbPath"); db_path && !path_exists(*db_path)) {
    if (auto st = make_settings_folder(*db_path, "创建数据目录"); !st) return st;
  }
  if (auto log_path = string_at(doc, "systemLog", "path")) {
    // Only the folder is made, not the log file: /data/logs/mongod.log gives /data/logs. A bare
    // file name has an empty parent and needs nothing.
    const fs::path parent = fs::path(*log_path).parent_path();
    if (!parent.empty() && !path_exists(parent)) {
      if (auto st = make_settings_folder(parent, "创建日志目录"); !st) return st;
    }
  }
  return {};
}

std::optional<fs::path> config_db_path(const fs::path& config) { return named_path(config, "storage", "dbPath"); }

std::optional<fs::path> config_log_path(const fs::path& config) { return named_path(config, "systemLog", "path"); }

Status MongodbService::create_default_config(const fs::path& config_path, const MongodConfig& config) {
  // Built before the open below, whose O_TRUNC empties an existing file.
  auto text = mongod_config_text(config);
  if (!text) return std::move(text).error();
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK makes a FIFO
  // without a reader fail at once instead of hanging. Mode 0644 applies only to a newly created
  // file.
  UniqueFd file(::open(config_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (file.get() < 0) return files_error(config_path, errno);
  if (auto st = write_all(file.get(), *text, config_path); !st) return st;
  // Closed by hand because close can report a late write error; release gives up ownership so the
  // descriptor is not closed twice.
  if (::close(file.release()) != 0) return files_error(config_path, errno);
  return {};
}



Status MongodbService::create_keyfile(const fs::path& path) {
  // O_EXCL fails when anything already has this name, so an existing key is never replaced. The
  // owner's write bit goes once the content is in.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return files_error(path, errno);
  return write_keyfile(std::move(file), path);
}

Status MongodbService::write_keyfile(UniqueFd file, const fs::path& path) {
  std::array<unsigned char, kKeyBytes> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return Error("无法生成随机数据");
  // 756 / 3 * 4 is 1008 characters, plus one byte for the NUL that EVP_EncodeBlock appends. The
  // returned length leaves the NUL out, so it does not reach the file.
  std::array<unsigned char, kKeyBytes / 3 * 4 + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), raw.data(), static_cast<int>(raw.size()));
  OPENSSL_cleanse(raw.data(), raw.size());
  const std::string_view key(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));

  // The status is kept rather than returned at once, so the encoded key is wiped from memory after
  // a failed write too.
  Status written = write_all(file.get(), key, path);
  OPENSSL_cleanse(encoded.data(), encoded.size());
  // mongod on Unix refuses a key file that group or others can access. The change goes through the
  // descriptor, so it hits the file just written whatever the path now names.
  if (written && ::fchmod(file.get(), 0400) != 0) written = files_error(path, errno);
  if (written && ::close(file.release()) != 0) written = files_error(path, errno);
  // A failed write, mode change or close removes the file, so a partial key is not left to block
  // the next O_EXCL creation.
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace quoma
