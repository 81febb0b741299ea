#pragma once
// Download sources as settings. Every installable service carries built-in sources
// (address templates, archive-name template, expected digests); a JSON file named by
// QUOMA_SOURCES replaces, per service and per key, what it names:
//   {"timeoutSeconds": 300, "caFile": "...", "maxUnpackedRatio": 20,
//    "services": {"nodejs": {"urls": [...], "archive": "...", "sha256": {name: hex},
//                            "sha256List": "..."},
//                 "mongodb": {..., "shell": {...}}}}
// The file is read at each call, so a change takes effect at the next download. A file
// that cannot be read or parsed is logged and ignored as a whole.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quoma {

struct ServiceSources {
  std::vector<std::string> urls;  // templates, tried in order
  std::string archive;            // template of the archive's file name
  std::map<std::string, std::string> sha256;  // archive name -> lower-case hex digest
  std::optional<std::string> sha256_list;     // template of the vendor's checksum list
};

struct HttpSettings {
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  std::optional<std::string> ca_file;
};

// The HTTP settings of the download client, with the file's overrides.
HttpSettings load_http_settings();

struct UnpackSettings {
  // An archive may unpack to at most this multiple of its own size ("maxUnpackedRatio").
  double max_ratio = 20;
};

// The unpacking settings, with the file's overrides.
UnpackSettings load_unpack_settings();

// `builtin` with the overrides of the file for `service` (or for its nested `part`, such
// as MongoDB's "shell") applied key by key.
ServiceSources resolve_sources(std::string_view service, ServiceSources builtin, std::string_view part = {});

// Replaces each "{name}" of `vars` in `text`; other braces stay as they are.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string, std::string>>& vars);

// True for 64 hex digits.
bool is_sha256_hex(std::string_view text);

}  // namespace quoma
