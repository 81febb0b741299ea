#include "core/path_within.hpp"

#include <algorithm>

namespace quoma {

namespace fs = std::filesystem;

fs::path cleaned_path(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool same_path(const fs::path& a, const fs::path& b) { return cleaned_path(a) == cleaned_path(b); }

bool path_within(const fs::path& inner, const fs::path& outer) {
  if (inner.empty() || outer.empty()) return false;
  const fs::path in = cleaned_path(inner);
  const fs::path out = cleaned_path(outer);
  // "." stands for where a relative path starts: all of it but what climbs out.
  if (out == ".") return in.is_relative() && *in.begin() != "..";
  auto [o, i] = std::mismatch(out.begin(), out.end(), in.begin(), in.end());
  return o == out.end();
}

}  // namespace quoma
