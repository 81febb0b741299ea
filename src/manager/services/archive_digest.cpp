/*
 * Settles which SHA-256 a downloaded archive has to match. expected_digest tries the sources in
 * order: a digest pinned in the settings, then a checksum list, or a JSON feed when no list is
 * configured. It fetches the list or feed through the given client and leaves the search to the
 * two find functions, which work on text alone and hand back lower-case hex.
 */
#include "manager/services/archive_digest.hpp"

#include <cctype>
#include <sstream>

#include <fmt/format.h>

#include "types/serde.hpp"

namespace quoma {

namespace {

constexpr std::size_t kMaxChecksumList = 4 << 20;
// mongosh's feed lists every release for every platform: a few MB.
constexpr std::size_t kMaxDigestFeed = 32 << 20;

// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string lower(std::string hex) {
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace

std::optional<std::string> find_in_checksum_list(const std::string& list, const std::string& name) {
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string hex, file;
    // Blank lines and lines with a single field are passed over.
    if (!(fields >> hex >> file)) continue;
    if (!file.empty() && file.front() == '*') file.erase(0, 1);
    // Any folder before the name is accepted: "./a.tgz" ends with "/a.tgz" and so counts as
    // "a.tgz".
    if (file.ends_with("/" + name)) file = name;
    // A line with the right name but no SHA-256, such as a shorter digest, does not end the
    // search; the first line that meets both conditions wins.
    if (file == name && is_sha256_hex(hex)) return lower(hex);
  }
  return std::nullopt;
}

Result<std::optional<std::string>> find_in_digest_feed(const std::string& feed, const std::string& url) {
  // With exceptions switched off, malformed text gives a discarded value, which the next check
  // turns into an error.
  Json doc = Json::parse(feed, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("versions") || !doc["versions"].is_array())
    return Error("校验值清单不是预期的 JSON (versions[].downloads[].archive)");
  for (const Json& version : doc["versions"]) {
    if (!version.is_object() || !version.contains("downloads") || !version["downloads"].is_array()) continue;
    for (const Json& download : version["downloads"]) {
      if (!download.is_object() || !download.contains("archive")) continue;
      const Json& archive = download["archive"];
      // A missing "url" reads as null, which never equals a string, so the entry is skipped.
      if (!archive.is_object() || archive.value("url", Json()) != url) continue;
      const Json digest = archive.value("sha256", Json());
      // Once the address matches, a bad digest is an error and later entries are not tried.
      if (!digest.is_string() || !is_sha256_hex(digest.get<std::string>()))
        return Error(fmt::format("校验值清单中 {} 的 SHA-256 无效", url));
      return std::optional<std::string>(lower(digest.get<std::string>()));
    }
  }
  // Success with an empty value: the feed was readable but has no entry for the address.
  return std::optional<std::string>();
}

Result<std::string> expected_digest(const ServiceSources& sources, const std::string& archive, const std::string& url,
                                    const HttpClient& client,
                                    const std::vector<std::pair<std::string, std::string>>& vars) {
  // A pinned digest needs no request and is returned as configured.
  if (auto it = sources.sha256.find(archive); it != sources.sha256.end()) return it->second;
  if (sources.sha256_list) {
    const std::string list_url = fill_template(*sources.sha256_list, vars);
    auto list = client.get_text(list_url, kMaxChecksumList);
    if (!list) return std::move(list).error().context(fmt::format("无法获取校验值列表 {}", list_url));
    if (auto hex = find_in_checksum_list(*list, archive)) return *hex;
  } else if (sources.sha256_feed) {
    const std::string feed_url = fill_template(*sources.sha256_feed, vars);
    auto feed = client.get_text(feed_url, kMaxDigestFeed);
    if (!feed) return std::move(feed).error().context(fmt::format("无法获取校验值清单 {}", feed_url));
    auto hex = find_in_digest_feed(*feed, url);
    if (!hex) return std::move(hex).error().context(fmt::format("无法读取校验值清单 {}", feed_url));
    // The outer value is the Result, the inner one the optional digest.
    if (*hex) return **hex;
    return Error(fmt::format("归档校验失败: 校验值清单 {} 中没有 {} 的 SHA-256", feed_url, url));
  }
  return Error(fmt::format("归档校验失败: 未配置 {} 的 SHA-256 校验值", archive));
}

}  // namespace quoma
