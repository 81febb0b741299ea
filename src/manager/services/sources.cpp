/*
 * Merges built-in download settings with the JSON file that QUOMA_SOURCES names, and answers
 * questions about the result. Each loader reads the file anew through read_sources_file and falls
 * back to its defaults when that gives null. resolve_sources finds the node of a service or its
 * part and lets apply_overrides change a copy, which is used only if the whole node is valid. The
 * resulting ServiceSources then goes to the archive-name and digest helpers, which do not touch
 * the file.
 */
#include "manager/services/sources.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "types/serde.hpp"

namespace quoma {

namespace {

// The parsed file, or null when there is none or it is unusable (logged).
Json read_sources_file() {
  const char* path = std::getenv("QUOMA_SOURCES");
  if (path == nullptr || *path == '\0') return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log::warn(log_module::kSources, "无法读取下载源配置文件 {}，已忽略", quoted_path(path));
    return nullptr;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  // The throw for a non-object lands in the catch below, so valid JSON such as a bare list is
  // logged and ignored just like a syntax error.
  try {
    Json doc = Json::parse(buf.str());
    if (!doc.is_object()) throw std::runtime_error("not an object");
    return doc;
  } catch (const std::exception& e) {
    log::warn(log_module::kSources, "下载源配置文件 {} 解析失败，已忽略: {}", quoted_path(path), e.what());
    return nullptr;
  }
}

// An explicit null is a value of its own: it clears the built-in text, whereas a missing key
// leaves it alone (the caller skips those).
Result<std::optional<std::string>> optional_text(const Json& value, std::string_view key) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return Error(fmt::format("{} is not a string", key));
}

// Writes into `out` as it goes and stops at the first bad key, so after an error `out` may be half
// changed and the caller must discard it. Each key replaces the whole built-in value: a "sha256"
// object with one entry drops all the built-in digests.
Status apply_overrides(const Json& node, ServiceSources& out) {
  if (!node.is_object()) return Error("service entry is not an object");
  if (auto it = node.find("urls"); it != node.end()) {
    auto urls = serde::read_string_list(*it);
    if (!urls) return std::move(urls).error().context("urls");
    out.urls = std::move(*urls);
  }
  if (auto it = node.find("archive"); it != node.end()) {
    if (!it->is_string()) return Error("archive is not a string");
    out.archive = it->get<std::string>();
    out.archives.clear();  // the file's template names every version, unless it says otherwise
  }
  // Must come after "archive", which clears this map; in the other order, a file giving both keys
  // would lose its own names.
  if (auto it = node.find("archives"); it != node.end()) {
    if (!it->is_object()) return Error("archives is not an object");
    std::map<std::string, std::string> names;
    for (const auto& [version, name] : it->items()) {
      if (!name.is_string()) return Error("archives of " + version + " is not a string");
      names[version] = name.get<std::string>();
    }
    out.archives = std::move(names);
  }
  if (auto it = node.find("sha256"); it != node.end()) {
    if (!it->is_object()) return Error("sha256 is not an object");
    std::map<std::string, std::string> digests;
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string() || !is_sha256_hex(value.get<std::string>()))
        return Error("sha256 of " + name + " is not 64 hex digits");
      std::string hex = value.get<std::string>();
      // is_sha256_hex also accepts upper case, while Sha256::hex gives lower case, so digests are
      // stored in that form.
      for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      digests[name] = hex;
    }
    out.sha256 = std::move(digests);
  }
  for (auto [key, field] : {std::pair{"sha256List", &out.sha256_list}, std::pair{"sha256Feed", &out.sha256_feed}}) {
    auto it = node.find(key);
    if (it == node.end()) continue;
    auto text = optional_text(*it, key);
    if (!text) return std::move(text).error();
    *field = std::move(*text);
  }
  return {};
}

}  // namespace

HttpSettings load_http_settings() {
  HttpSettings settings;
  Json doc = read_sources_file();
  if (doc.is_null()) return settings;
  // Fractions count: 0.5 becomes 500 ms. Zero, negative or non-numeric values leave the default in
  // place without a log line.
  if (auto it = doc.find("timeoutSeconds"); it != doc.end() && it->is_number() && it->get<double>() > 0)
    settings.stall_limit = std::chrono::milliseconds(static_cast<long long>(it->get<double>() * 1000));
  if (auto it = doc.find("caFile"); it != doc.end() && it->is_string()) settings.ca_file = it->get<std::string>();
  return settings;
}

UnpackSettings load_unpack_settings() {
  UnpackSettings settings;
  Json doc = read_sources_file();
  if (doc.is_null()) return settings;
  if (auto it = doc.find("maxUnpackedRatio"); it != doc.end()) {
    // A ratio below 1 would refuse archives that unpack to less than their own size, so it is
    // logged and the default stays.
    if (it->is_number() && it->get<double>() >= 1) {
      settings.max_ratio = it->get<double>();
    } else {
      log::warn(log_module::kSources, "maxUnpackedRatio 应为不小于 1 的数，已忽略");
    }
  }
  return settings;
}

ServiceSources resolve_sources(std::string_view service, ServiceSources builtin, std::string_view part) {
  // Set before any early return, so the key is there for missing_digest_error even when no file is
  // in use. Service "mongodb" with part "shell" gives "services.mongodb.shell".
  builtin.key = fmt::format("services.{}", service);
  if (!part.empty()) builtin.key += fmt::format(".{}", part);
  Json doc = read_sources_file();
  if (doc.is_null()) return builtin;
  auto services = doc.find("services");
  if (services == doc.end() || !services->is_object()) return builtin;
  auto entry = services->find(std::string(service));
  if (entry == services->end()) return builtin;
  const Json* node = &*entry;
  if (!part.empty()) {
    if (!node->is_object()) return builtin;
    auto sub = node->find(std::string(part));
    if (sub == node->end()) return builtin;
    node = &*sub;
  }
  // Works on a copy so that an entry is taken whole or not at all: with good "urls" but a numeric
  // "archive", the built-in addresses are kept too.
  ServiceSources merged = builtin;
  if (auto st = apply_overrides(*node, merged); !st) {
    log::warn(log_module::kSources, "下载源配置 {} 无效，已忽略: {}", service, st.error().full());
    return builtin;
  }
  return merged;
}

std::string archive_name(const ServiceSources& sources, const std::string& version,
                         const std::vector<std::pair<std::string, std::string>>& vars) {
  // A name listed for the version is returned as it stands, so braces in it are not filled in.
  if (auto it = sources.archives.find(version); it != sources.archives.end()) return it->second;
  return fill_template(sources.archive, vars);
}

bool has_digest_source(const ServiceSources& sources, const std::string& archive) {
  // The pinned digest must match this archive name exactly, but a list or feed counts by being
  // set, before it is known whether it holds the archive.
  return sources.sha256.contains(archive) || sources.sha256_list || sources.sha256_feed;
}

Error missing_digest_error(const ServiceSources& sources, const std::string& archive) {
  return Error(fmt::format("没有 {} 的 SHA-256 校验值，未开始下载。请核实该归档后，在 QUOMA_SOURCES 指定的下载源文件中"
                           "设置 {}.sha256 的 \"{}\" 项",
                           archive, sources.key, archive));
}

// Makes one pass from left to right, and inserted values are not scanned again, so a value
// containing "{name}" stays literal. If a name occurs twice in `vars`, the first one wins.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '{') {
      for (const auto& [name, value] : vars) {
        // The length test comes before the look at the closing brace, so a text ending in
        // "{version" is not read past its end. For "{version}" the name has 7 characters and `i`
        // moves on by 9.
        if (text.substr(i + 1, name.size()) == name && i + 1 + name.size() < text.size() &&
            text[i + 1 + name.size()] == '}') {
          out += value;
          i += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    // Copies one character, including a brace that opened no known name, so unknown placeholders
    // survive unchanged.
    if (!replaced) out += text[i++];
  }
  return out;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  // The cast matters: isxdigit is undefined for negative values, which a plain char can hold for
  // bytes above 0x7f.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace quoma
