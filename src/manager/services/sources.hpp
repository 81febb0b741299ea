#pragma once
// Download sources as settings. Every installable service carries built-in sources
// (address templates, archive-name template, expected digests); a JSON file named by
// QUOMA_SOURCES replaces, per service and per key, what it names:
//   {"timeoutSeconds": 300, "caFile": "...", "maxUnpackedRatio": 20,
//    "services": {"nodejs": {"urls": [...], "archive": "...", "archives": {version: name},
//                            "sha256": {name: hex}, "sha256List": "...", "sha256Feed": "..."},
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
  // Template of the vendor's JSON feed of digests (versions[].downloads[].archive.{url,
  // sha256}), read when neither a pinned digest nor a checksum list gives one.
  std::optional<std::string> sha256_feed = std::nullopt;
  // Versions whose archive the vendor names apart from the template. A file that gives
  // its own "archive" template without "archives" drops these.
  std::map<std::string, std::string> archives = {};
  // Where the sources file overrides these ("services.mysql", "services.mongodb.shell").
  std::string key = {};
};

struct HttpSettings {
  // "timeoutSeconds": how long a request may go without progress (connecting, or receiving
  // less than a trickle) before it fails. A transfer that keeps moving is never cut.
  std::chrono::milliseconds stall_limit{std::chrono::seconds(300)};
  std::optional<std::string> ca_file;
  bool operator==(const HttpSettings&) const = default;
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

// The archive name of `version`: its own name, else the template filled with `vars`.
std::string archive_name(const ServiceSources& sources, const std::string& version,
                         const std::vector<std::pair<std::string, std::string>>& vars);

// Whether the archive check can learn a digest for `archive` at all: pinned, or a
// checksum list or feed to read it from.
bool has_digest_source(const ServiceSources& sources, const std::string& archive);

// The refusal of an archive without any digest source, naming the sources-file key that
// takes its digest.
Error missing_digest_error(const ServiceSources& sources, const std::string& archive);

// Replaces each "{name}" of `vars` in `text`; other braces stay as they are.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string, std::string>>& vars);

// True for 64 hex digits.
bool is_sha256_hex(std::string_view text);

}  // namespace quoma
