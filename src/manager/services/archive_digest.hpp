#pragma once
// Where the archive check learns the expected SHA-256 of an archive: a digest pinned by
// archive name, else the vendor's checksum list ("<hex>  <name>" lines), else the
// vendor's JSON feed, whose entry must carry the very address the archive came from.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "manager/services/http_client.hpp"
#include "manager/services/sources.hpp"

namespace quoma {

// The digest of `name` in a checksum list: "<hex>  <name>", "<hex> *<name>" or a name
// with a folder ("./<name>"); lower-case.
std::optional<std::string> find_in_checksum_list(const std::string& list, const std::string& name);

// The digest of the archive at `url` in a feed {"versions": [{"downloads": [{"archive":
// {"url": ..., "sha256": ...}}]}]}: only an entry for exactly that address counts. None
// when no entry has it; an error when the feed is no such JSON or the entry's digest is
// no SHA-256.
Result<std::optional<std::string>> find_in_digest_feed(const std::string& feed, const std::string& url);

// The expected digest of the archive `archive` fetched from `url`. `vars` fill the
// checksum list's and feed's address templates ({version}, {archive} and the like).
Result<std::string> expected_digest(const ServiceSources& sources, const std::string& archive, const std::string& url,
                                    const HttpClient& client,
                                    const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace quoma
