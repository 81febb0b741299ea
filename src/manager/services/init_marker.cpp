// The one rule for a folder a server is to use, and the path comparisons it rests on (the
// initialisation's ledger is init_ledger.cpp).
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/home.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/services/server_lifecycle.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself, so a link whose target is gone still counts as present.
bool entry_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string shown(const fs::path& path) { return quoted_path(to_utf8_lossy(path.string())); }

}  // namespace

// Links are followed, so a link to a folder is judged as that folder. A dangling link is NotFolder
// rather than Missing, because its name is already taken.
FolderState folder_state(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return entry_at(path) ? FolderState::NotFolder : FolderState::Missing;
  if (!fs::is_directory(status)) return FolderState::NotFolder;
  fs::directory_iterator it(path, ec);
  if (ec) return FolderState::Holding;  // unreadable: nothing says it is empty
  return it == fs::directory_iterator() ? FolderState::Empty : FolderState::Holding;
}

fs::path cleaned_path(const fs::path& path) {
  fs::path p = path.lexically_normal();
  // A trailing slash survives normalising and leaves the last component empty: "/srv/db/" becomes
  // "/srv/db" here. The root "/" has no relative part and stays as it is.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool same_path(const fs::path& a, const fs::path& b) { return cleaned_path(a) == cleaned_path(b); }

// Compares whole components, so "/srv/db2" is not within "/srv/db", while a path is within itself.
// The comparison is lexical and resolves no links.
bool path_within(const fs::path& inner, const fs::path& outer) {
  const fs::path in = cleaned_path(inner);
  const fs::path out = cleaned_path(outer);
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o, ++i)
    if (i == in.end() || *i != *o) return false;
  return true;
}

Status check_folder_choice(std::string_view what, const fs::path& chosen, const fs::path& record_folder, bool ours) {
  const std::string name = shown(chosen);
  if (!chosen.is_absolute()) return Error(fmt::format("{}必须是绝对路径: {}", what, name));
  const auto home = home_dir();
  // Only a folder at or above these two is refused; one inside the record's folder passes. It
  // applies even when `ours` is set.
  if (path_within(record_folder, chosen) || (home && path_within(*home, chosen)))
    return Error(fmt::format("{}不能是 {}：它包含服务的记录目录或用户主目录", what, name));
  switch (folder_state(chosen)) {
    case FolderState::Missing:
    case FolderState::Empty: return {};
    case FolderState::NotFolder: return Error(fmt::format("{}不是文件夹: {}", what, name));
    case FolderState::Holding: break;
  }
  // `ours` excuses existing content only, after the checks above have passed.
  if (ours) return {};
  return Error(fmt::format("{}不为空: {}，其中的文件不是该服务的数据，请选择一个空文件夹或尚不存在的路径", what, name));
}

Status check_port_number(std::int64_t port) {
  if (port < 1 || port > 65535) return Error(fmt::format("端口无效: {}，应为 1-65535 的数字", port));
  return {};
}

}  // namespace quoma::lifecycle
