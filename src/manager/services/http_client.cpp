/*
 * Performs HTTP GETs through libcurl and follows redirects itself, so every target passes the
 * address checks before a connection to it is tried. `HttpClient::get` runs one easy handle per
 * hop; during the transfer libcurl calls `on_write` and `on_progress`, which share a `Hop` on
 * `get`'s stack and leave any refusal in its `stop` field. The head is judged late, on the first
 * body bytes or after an empty transfer, so the caller's head callback runs at most once and
 * before any chunk. `create` must come first, because it initialises libcurl for the process.
 */
#include "manager/services/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <fmt/format.h>

namespace quoma {

namespace {

using HttpClock = std::chrono::steady_clock;
constexpr int kMaxRedirects = 10;
constexpr long kBufferSize = 256 * 1024;
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

struct CurlUrl {
  // Null if libcurl cannot allocate the handle; `parse_url` tests for that before using it.
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
};

struct CurlEasy {
  CURL* h = curl_easy_init();
  ~CurlEasy() {
    if (h) curl_easy_cleanup(h);
  }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// State of one hop, shared with libcurl's callbacks.
struct Hop {
  CURL* easy = nullptr;
  const HttpClient::HeadFn* on_head = nullptr;
  const HttpClient::ChunkFn* on_chunk = nullptr;
  const HttpClient::AbortFn* should_abort = nullptr;
  bool decided = false;   // the head has been judged
  bool redirect = false;  // this response is a redirect whose body is dropped
  // Set by a callback just before it makes libcurl give up; `get` returns this error instead of
  // libcurl's generic one.
  std::optional<Error> stop;
  HttpClock::time_point last_poll{};
  // The stall watch: since `mark`, at least `trickle` bytes must arrive within `limit`.
  const std::string* url = nullptr;
  std::chrono::milliseconds limit{};
  std::uint64_t trickle = 1;
  HttpClock::time_point mark{};
  std::uint64_t mark_bytes = 0;
};

// A 3xx counts as a redirect only if libcurl derived a target from it, so a 304 without a Location
// goes to `on_head` like any final response. For a real redirect `on_head` is not called.
Status judge_head(Hop& hop) {
  hop.decided = true;
  long code = 0;
  curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &code);
  char* location = nullptr;
  curl_easy_getinfo(hop.easy, CURLINFO_REDIRECT_URL, &location);
  if (code >= 300 && code < 400 && location != nullptr) {
    hop.redirect = true;
    return {};
  }
  curl_off_t length = -1;
  curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  char* type = nullptr;
  curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_TYPE, &type);
  // An unknown length, which libcurl gives as -1, and an announced zero both become 0. The type is
  // copied because libcurl owns the string.
  HttpResponseHead head{code, status_text(code), length > 0 ? static_cast<std::uint64_t>(length) : 0,
                        type != nullptr ? type : ""};
  return (*hop.on_head)(head);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  if (!hop.decided) {
    if (auto st = judge_head(hop); !st) {
      hop.stop = st.error();
      // Returning fewer bytes than were offered makes libcurl abort the transfer.
      return 0;
    }
  }
  // Claiming the whole length lets the redirect's transfer end normally, so `get` can go on to the
  // next hop.
  if (hop.redirect) return len;
  if (auto st = (*hop.on_chunk)(std::string_view(data, len)); !st) {
    hop.stop = st.error();
    return 0;
  }
  return len;
}

std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{}", std::chrono::duration<double>(d).count());
}

// Called often while data flows and about once a second while none does.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(user);
  const auto now = HttpClock::now();
  // The default `AbortFn` is an empty function, and calling one would throw, hence the second
  // test. The interval keeps the caller's function to at most ten calls a second.
  if (hop.should_abort != nullptr && *hop.should_abort && now - hop.last_poll >= std::chrono::milliseconds(100)) {
    hop.last_poll = now;
    if (auto st = (*hop.should_abort)(); !st) {
      hop.stop = st.error();
      return 1;
    }
  }
  const auto got = static_cast<std::uint64_t>(received > 0 ? received : 0);
  // Reaching the trickle starts a new window. With a 30 s limit the trickle is 30720 bytes: a
  // window that has 30000 bytes after 30 s stops the request, while one that reaches 30720 sooner
  // restarts the clock.
  if (got - hop.mark_bytes >= hop.trickle) {
    hop.mark = now;
    hop.mark_bytes = got;
  } else if (now - hop.mark >= hop.limit) {
    curl_off_t connected = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_CONNECT_TIME_T, &connected);
    const std::string within = seconds_text(hop.limit);
    // A connect time of zero means no connection was made yet, which selects the first message
    // over the stalled-transfer one.
    hop.stop = connected == 0
                   ? Error(fmt::format("请求超时 ({}): {} 秒内未能连接到服务器", *hop.url, within))
                   : Error(fmt::format("请求超时 ({}): 传输停滞，{} 秒内只收到 {} 字节", *hop.url, within,
                                       got - hop.mark_bytes));
    return 1;
  }
  return 0;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  CurlUrl u;
  if (u.h == nullptr) return std::nullopt;
  // The view need not end in a null byte, which `curl_url_set` requires.
  std::string text(url);
  if (curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.h, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.h, CURLUPART_HOST, &host, 0);
  UrlParts parts{scheme ? scheme : "", host ? host : ""};
  // The strings from `curl_url_get` belong to the caller; `parts` already holds copies.
  curl_free(scheme);
  curl_free(host);
  return parts;
}

bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

std::string status_text(long status) {
  // The size is written out, so an entry added without raising it does not compile.
  static constexpr std::array<std::pair<long, std::string_view>, 20> kReasons{{
      {200, "OK"}, {204, "No Content"}, {206, "Partial Content"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  }};
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return fmt::format("{}", status);
}

Status check_url_allowed(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return Error(fmt::format("无效的下载地址: {}", url));
  if (parts->scheme == "https" || (parts->scheme == "http" && is_loopback(parts->host))) return {};
  return Error(fmt::format("不允许的下载地址 (只允许 https): {}", url));
}

Status check_redirect_allowed(std::string_view from, std::string_view to) {
  auto source = parse_url(from);
  auto target = parse_url(to);
  if (source && target && source->scheme == "https" && target->scheme == "http")
    return Error(fmt::format("不允许的重定向 (https 不能转到 http): {} -> {}", from, to));
  return check_url_allowed(to);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpSettings settings) {
  static std::once_flag once;
  // Kept so that every later `create` reports the same failure; the initialisation is not tried
  // again.
  static CURLcode init_code = CURLE_OK;
  std::call_once(once, [] { init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_code != CURLE_OK) return Error("Failed to create HTTP client");
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(settings)));
  if (client->settings_.ca_file) {
    std::string extra = read_file(*client->settings_.ca_file);
    // `read_file` reports no errors, so a missing, unreadable or empty file all end here.
    if (extra.empty()) return Error("Failed to create HTTP client");
    // The blob takes the place of libcurl's default bundle file, so the system's authorities are
    // put in front of the extra one. The line feed keeps the two texts apart if the bundle does
    // not end in one.
    client->ca_blob_ = read_file(kSystemBundle) + "\n" + extra;
  }
  return client;
}

Status HttpClient::get(const std::string& url, const HeadFn& on_head, const ChunkFn& on_chunk,
                       const AbortFn& should_abort) const {
  if (auto st = check_url_allowed(url); !st) return st;
  // A day is past any real stall and keeps the clock arithmetic in range.
  const auto limit = std::clamp<std::chrono::milliseconds>(settings_.stall_limit, std::chrono::milliseconds(1),
                                                            std::chrono::hours(24));
  std::string current = url;
  // Each hop gets a fresh handle and a fresh `Hop`, so byte counts and the stall window start
  // again.
  for (int redirects = 0;; ++redirects) {
    CurlEasy easy;
    if (easy.h == nullptr) return Error("Failed to create HTTP client");
    Hop hop;
    hop.easy = easy.h;
    hop.on_head = &on_head;
    hop.on_chunk = &on_chunk;
    hop.should_abort = &should_abort;
    hop.url = &current;
    hop.limit = limit;
    hop.trickle =
        std::max<std::uint64_t>(1, kStallBytesPerSecond * static_cast<std::uint64_t>(limit.count()) / 1000);
    hop.mark = HttpClock::now();
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy.h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Automatic following stays off so that libcurl hands over the target and
    // `check_redirect_allowed` sees it first.
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(easy.h, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(easy.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFODATA, &hop);
    if (!ca_blob_.empty()) {
      // NOCOPY makes libcurl read the bytes in place, so `ca_blob_` must stay unchanged until the
      // transfer ends.
      curl_blob blob{const_cast<char*>(ca_blob_.data()), ca_blob_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(easy.h, CURLOPT_CAINFO_BLOB, &blob);
    }
    CURLcode rc = curl_easy_perform(easy.h);
    // Tested before `rc`, because a stop from a callback also shows up there as a libcurl failure
    // with a less useful text.
    if (hop.stop) return *hop.stop;
    if (rc != CURLE_OK) {
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (rc == CURLE_OPERATION_TIMEDOUT) return Error(fmt::format("请求超时 ({}): {}", current, detail));
      return Error(fmt::format("请求失败 ({}): {}", current, detail));
    }
    if (!hop.decided) {  // empty body: the head has not been judged yet
      if (auto st = judge_head(hop); !st) return st;
    }
    if (!hop.redirect) return {};
    // `redirects` counts those already followed: ten are followed, and an eleventh redirect
    // response is refused.
    if (redirects >= kMaxRedirects) return Error(fmt::format("重定向次数过多 ({}): {}", kMaxRedirects, url));
    char* location = nullptr;
    curl_easy_getinfo(easy.h, CURLINFO_REDIRECT_URL, &location);
    if (auto st = check_redirect_allowed(current, location); !st) return st;
    // `location` belongs to the handle, which is destroyed at the end of this pass, so the text is
    // copied now.
    current = location;
  }
}

Result<std::string> HttpClient::get_text(const std::string& url, std::size_t max_bytes) const {
  std::string body;
  auto st = get(
      url,
      [](const HttpResponseHead& head) -> Status {
        // Refusing in the head callback means an error page's body is never collected.
        if (head.status < 200 || head.status > 299) return Error("下载失败，状态码: " + head.status_text);
        return {};
      },
      [&](std::string_view chunk) -> Status {
        // Tested before appending, so `body` never grows past the limit; exactly `max_bytes` is
        // accepted.
        if (body.size() + chunk.size() > max_bytes) return Error("响应内容过大");
        body.append(chunk);
        return {};
      });
  if (!st) return std::move(st).error();
  return body;
}

}  // namespace quoma
