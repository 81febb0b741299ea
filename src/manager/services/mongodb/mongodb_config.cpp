/*
 * Builds the text of mongod.conf from a MongodConfig and refuses input that could not be written
 * faithfully. The port and the bind address are checked first, then the data and log paths become
 * quoted scalars, and the keyfile path follows when a replica set is asked for; an error at any of
 * these returns no text at all. The port check is also what the client operations run before they
 * reach a server. Nothing here keeps state or touches the disk.
 */
#include "manager/services/mongodb/mongodb_config.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "core/host_name.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

bool is_address_or_host(std::string_view item) {
  // inet_pton needs a terminated string, which a view does not promise. The 16 bytes of buf hold
  // the larger of the two results, the IPv6 one.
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

// The UTF-8 check comes first because yaml_double_quoted decodes by the lead byte alone. `what`
// names the path in the error.
Result<std::string> path_scalar(const fs::path& path, std::string_view what) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text))
    return Error(fmt::format("{}不是有效的 UTF-8 文本: {}", what, quoted_path(to_utf8_lossy(text))));
  return yaml_double_quoted(text);
}

}  // namespace

Result<std::uint16_t> parse_mongodb_port(std::string_view text) {
  auto refused = [&] { return Error("端口无效: " + quoted_path(to_utf8_lossy(text))); };
  // Five digits at most keep the value at or below 99999, so the sum cannot overflow before the
  // range test.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return refused();
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value == 0 || value > 65535) return refused();
  return static_cast<std::uint16_t>(value);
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
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // The lead byte gives its low 5, 4 or 3 bits and each following byte 6 more: C2 85 becomes
    // (0x02 << 6) | 0x05 = U+0085, written as \x85.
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
  const std::string bind_ip = is_plain_bind_ip(config.bind_ip) ? config.bind_ip : yaml_double_quoted(config.bind_ip);
  // The port is printed from the parsed number, so "08080" is written as 8080. `security` must
  // stay the last section, as the replica-set part goes on with its indented keyFile line.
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

}  // namespace quoma
