/*
 * Converts host entries to and from the page's JSON and single lines of hosts text, and validates
 * them. Both JSON forms, object and positional array, store their values through read_host_field,
 * driven by kFields. Reading JSON checks only shape and types, and parsing a line only that two
 * words are present; the rules for address, name, id and comment sit in validate_host_entry, which
 * neither reader calls.
 */
#include "manager/host_entry.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/host_name.hpp"
#include "core/shown_text.hpp"
#include "core/unicode.hpp"
#include "manager/hosts_text.hpp"

namespace quoma {

namespace {

constexpr std::string_view kExpected = "struct HostEntry";
// The order is the array form's element order and the order in which missing fields are reported.
// read_host_field stores a name it does not single out as the hostname, so a field added here
// needs its own branch there.
constexpr std::array<std::string_view, 5> kFields = {"id", "ip", "hostname", "comment", "enabled"};

// Null means no comment, matching to_json, which writes an absent comment as null.
Result<std::optional<std::string>> read_comment(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto text = serde::read_string(v);
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(*text));
}

// Stores one field by name; the caller has matched the name against kFields.
Status read_host_field(HostEntry& e, std::string_view key, const Json& v) {
  if (key == "comment") {
    auto c = read_comment(v);
    if (!c) return std::move(c).error();
    e.comment = std::move(*c);
    return {};
  }
  if (key == "enabled") {
    auto b = serde::read_bool(v);
    if (!b) return std::move(b).error();
    e.enabled = *b;
    return {};
  }
  auto text = serde::read_string(v);
  if (!text) return std::move(text).error();
  (key == "id" ? e.id : key == "ip" ? e.ip : e.hostname) = std::move(*text);
  return {};
}

// Unknown keys are ignored. Only `comment` may be left out; `{}` is reported as missing "id", the
// first in kFields.
Result<HostEntry> read_host_object(const Json& value) {
  HostEntry entry;
  std::array<bool, kFields.size()> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (it.key() != kFields[i]) continue;
      if (auto s = read_host_field(entry, kFields[i], it.value()); !s) return std::move(s).error();
      seen[i] = true;
    }
  }
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i] && kFields[i] != "comment") return serde::missing_field(kFields[i]);
  }
  return entry;
}

Result<HostEntry> read_host_array(const Json& value) {
  HostEntry entry;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i >= value.size()) {
      return Error(fmt::format("invalid length {}, expected {} with 5 elements", i, kExpected));
    }
    if (auto s = read_host_field(entry, kFields[i], value[i]); !s) return std::move(s).error();
  }
  if (value.size() > kFields.size()) {
    return Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  }
  return entry;
}

// The buffer fits either family and its content is discarded; only inet_pton's verdict counts.
// "fe80::1%eth0" has "eth0" checked by character and "fe80::1" parsed. An IPv4 address with a zone
// fails, since the part before '%' is then read as IPv6.
bool is_ip_address(const std::string& ip) {
  std::array<unsigned char, 16> buf{};
  if (inet_pton(AF_INET, ip.c_str(), buf.data()) == 1) return true;
  // A link-local IPv6 address may carry a zone ("fe80::1%eth0").
  std::string addr = ip;
  if (auto pct = ip.find('%'); pct != std::string::npos) {
    std::string_view zone = std::string_view(ip).substr(pct + 1);
    if (zone.empty()) return false;
    for (char c : zone) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
      if (!ok) return false;
    }
    addr = ip.substr(0, pct);
  }
  return inet_pton(AF_INET6, addr.c_str(), buf.data()) == 1;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the bytes of non-ASCII UTF-8 text would be negative
    // and pass for values below 0x20.
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto n = static_cast<unsigned char>(text[i + 1]);
      // U+0085 (C2 85) is refused, while U+00A0 (C2 A0) passes.
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Status refuse_control_characters(std::string_view ip, std::string_view hostname) {
  if (has_control_character(ip)) return Error(fmt::format("无效的 IP 地址: {}", shown_input(ip)));
  if (has_control_character(hostname)) return Error(fmt::format("无效的主机名: {}", shown_input(hostname)));
  return {};
}

Json to_json(const HostEntry& entry) {
  return Json{{"id", entry.id},
              {"ip", entry.ip},
              {"hostname", entry.hostname},
              {"comment", entry.comment ? Json(*entry.comment) : Json(nullptr)},
              {"enabled", entry.enabled}};
}

Result<HostEntry> page_read(const Json& value, std::type_identity<HostEntry>) {
  if (value.is_object()) return read_host_object(value);
  if (value.is_array()) return read_host_array(value);
  return serde::invalid_type(value, kExpected);
}

std::optional<HostEntry> parse_host_entry(std::string_view line) {
  std::string_view text = unicode::trim(line);
  bool enabled = true;
  if (!text.empty() && text.front() == '#') {
    // A line of nothing but '#' is emptied explicitly, since remove_prefix must not be given npos.
    text.remove_prefix(text.find_first_not_of('#') == std::string_view::npos
                           ? text.size()
                           : text.find_first_not_of('#'));
    text = unicode::trim(text);
    enabled = false;
  }
  auto words = unicode::split_white_space(text);
  if (words.size() < 2) return std::nullopt;
  HostEntry entry;
  entry.ip = std::string(words[0]);
  entry.hostname = std::string(words[1]);
  // The leading marks are already gone, so the first '#' left starts the comment, which keeps any
  // later ones. A bare trailing '#' gives an empty comment, not none.
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    entry.comment = std::string(unicode::trim(text.substr(hash + 1)));
  }
  entry.enabled = enabled;
  entry.id = entry.ip + "_" + entry.hostname;
  return entry;
}

std::string format_host_entry(const HostEntry& entry) {
  std::string line = entry.enabled ? "" : "# ";
  line += entry.ip;
  line += ' ';
  line += entry.hostname;
  if (entry.comment) {
    line += " # ";
    line += *entry.comment;
  }
  return line;
}

Status validate_host_entry(const HostEntry& entry) {
  // Control characters first, NUL included: the address check reads a C string, which
  // ends at a NUL that the written line would still hold.
  if (auto st = refuse_control_characters(entry.ip, entry.hostname); !st) return st;
  if (has_control_character(entry.id)) return Error("无效的条目 ID");
  if (!is_ip_address(entry.ip)) return Error(fmt::format("无效的 IP 地址: {}", shown_input(entry.ip)));
  if (!is_host_name(entry.hostname, Underscores::Allowed)) return Error(fmt::format("无效的主机名: {}", shown_input(entry.hostname)));
  if (entry.comment) {
    const std::string& c = *entry.comment;
    // A line break in the comment would end the entry's line early. The marker texts are refused
    // anywhere within the comment, not only as the whole of it.
    if (has_control_character(c) || c.find(hosts_text::kBeginMarker) != std::string::npos ||
        c.find(hosts_text::kEndMarker) != std::string::npos ||
        c.find(hosts_text::kWarningLine) != std::string::npos) {
      return Error("备注不能包含控制字符或 Quoma 管理块标记");
    }
  }
  return {};
}

}  // namespace quoma
