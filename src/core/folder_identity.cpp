/*
 * Climbs from a cleaned absolute path to the root with a stat at each step, and turns the results
 * into keys. The two comparisons below work on such chains, whose first key stands for the path
 * itself.
 */
#include "core/folder_identity.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/path_within.hpp"

namespace quoma {

namespace fs = std::filesystem;

std::vector<FolderKey> folder_chain(const fs::path& path) {
  std::vector<FolderKey> chain;
  if (path.empty() || !path.is_absolute()) return chain;
  fs::path at = cleaned_path(path);
  std::vector<std::string> missing;  // names below `at`, nearest last
  for (;;) {
    struct stat st{};
    if (::stat(at.c_str(), &st) == 0) {
      // The missing names first, each below this entry, deepest first.
      std::string below;
      std::vector<std::string> tails;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        below = below.empty() ? *it : below + "/" + *it;
        tails.push_back(below);
      }
      // For /a/x/y where only / and /a exist, the tails are x and x/y, so the keys come out as (a,
      // x/y), (a, x), (a, empty), then the root's.
      for (auto it = tails.rbegin(); it != tails.rend(); ++it) chain.push_back({st.st_dev, st.st_ino, *it});
      chain.push_back({st.st_dev, st.st_ino, {}});
      missing.clear();
    } else {
      missing.push_back(at.filename().string());
    }
    // The root is its own parent, so without this stop the climb would not end.
    if (!at.has_relative_path()) break;
    at = at.parent_path();
  }
  return chain;
}

bool same_entry_key(const std::vector<FolderKey>& a, const std::vector<FolderKey>& b) {
  return !a.empty() && !b.empty() && a.front() == b.front();
}

bool entry_within(const std::vector<FolderKey>& inner, const std::vector<FolderKey>& outer) {
  if (inner.empty() || outer.empty()) return false;
  return std::find(inner.begin(), inner.end(), outer.front()) != inner.end();
}

}  // namespace quoma
