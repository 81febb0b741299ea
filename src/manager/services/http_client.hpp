#pragma once
// The downloader's HTTP client over libcurl. Policy, enforced on every hop of a redirect
// chain: https with certificate checks; plain http only for a chain that starts at a
// loopback host (tests' servers) and never after an https hop; at most ten redirects in
// a row. Time: the stall limit bounds connecting and any stretch of a hop in which less
// than a trickle arrives, never the whole transfer, so a large archive on a slow link
// still finishes. Adds no headers of its own. Thread-safe: each request uses its own
// handle.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "manager/services/sources.hpp"

namespace quoma {

struct HttpResponseHead {
  long status = 0;
  std::string status_text;          // "404 Not Found"
  std::uint64_t content_length = 0;  // 0 when none was announced
  std::string content_type;          // as announced ("text/html; charset=utf-8"), or empty
};

class HttpClient {
 public:
  using HeadFn = std::function<Status(const HttpResponseHead&)>;
  using ChunkFn = std::function<Status(std::string_view)>;
  // Polled while the transfer runs (also when no data flows); an error stops it.
  using AbortFn = std::function<Status()>;

  static Result<std::shared_ptr<HttpClient>> create(HttpSettings settings);

  // GET with the body streamed to `on_chunk`. `on_head` sees the final response's head
  // (after redirects) before any chunk; an error from any callback ends the request
  // with that error.
  Status get(const std::string& url, const HeadFn& on_head, const ChunkFn& on_chunk,
             const AbortFn& should_abort = {}) const;

  // A small text body (a checksum list); fails on a status outside 2xx, a body over
  // `max_bytes`, or a stall, like any request.
  Result<std::string> get_text(const std::string& url, std::size_t max_bytes) const;

  const HttpSettings& settings() const { return settings_; }

 private:
  explicit HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}
  HttpSettings settings_;
  std::string ca_blob_;  // system bundle plus the configured extra authority
};

// https, or http to 127.0.0.1 / localhost / [::1]; anything else is refused.
Status check_url_allowed(std::string_view url);

// A redirect hop from `from` (already allowed) to `to`: never from https to plain http,
// loopback included, so a mirror cannot point the client at a local service.
Status check_redirect_allowed(std::string_view from, std::string_view to);

// Below this many bytes a second, averaged over the stall limit, a transfer counts as
// stalled.
inline constexpr std::uint64_t kStallBytesPerSecond = 1024;

// "404 Not Found": the number and the canonical reason phrase.
std::string status_text(long status);

}  // namespace quoma
