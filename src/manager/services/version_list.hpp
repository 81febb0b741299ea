#pragma once
// The offered-versions list as the page reads it: one object per version, in list order.
// Each service keeps the order of the keys its page was written against.

#include <string>
#include <utility>

#include "types/serde.hpp"

namespace quoma {

// An offered version and its release date.
struct DatedVersion {
  std::string version;
  std::string date;
};

enum class VersionKeys {
  VersionFirst,  // "version", then any extra keys, then "date"
  Alphabetical,  // "date", then any extra keys, then "version"
};

struct NoExtraKeys {
  template <class Row>
  void operator()(OrderedJson&, const Row&) const {}
};

// `extra(item, row)` adds a service's own keys between the two shared ones.
template <class Rows, class Extra = NoExtraKeys>
OrderedJson dated_versions_json(const Rows& rows, VersionKeys keys, Extra extra = {}) {
  OrderedJson list = OrderedJson::array();
  for (const auto& row : rows) {
    const bool version_first = keys == VersionKeys::VersionFirst;
    OrderedJson item;
    if (version_first) item["version"] = row.version; else item["date"] = row.date;
    extra(item, row);
    if (version_first) item["date"] = row.date; else item["version"] = row.version;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace quoma
