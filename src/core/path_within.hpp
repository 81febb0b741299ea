#pragma once
// Paths compared as written: the one place that says whether a path lies within another.
// Lexical and component-wise on cleaned paths, so "/a/bc" is not within "/a/b"; nothing
// touches the file system and links are not followed. A caller that must compare where
// paths lead (a link to "/" is "/") resolves both first (canonical, resolved_path) and
// then asks here.

#include <filesystem>

namespace quoma {

// A path as the file system names it: ".", ".." and a trailing separator taken out
// lexically ("/a/b/../c/" is "/a/c"; "/.." is "/"); links are not followed.
std::filesystem::path cleaned_path(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `inner` is `outer` or lies below it, both cleaned. A relative path is never
// within an absolute one nor the other way round; a relative path is within "." unless it
// climbs out (".."). An empty path is within nothing and holds nothing.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace quoma
