#include "manager/services/folder_rules.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/home.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;


FolderState folder_state(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return entry_exists(path) ? FolderState::NotFolder : FolderState::Missing;
  if (!fs::is_directory(status)) return FolderState::NotFolder;
  fs::directory_iterator it(path, ec);
  if (ec) return FolderState::Holding;  // unreadable: nothing says it is empty
  return it == fs::directory_iterator() ? FolderState::Empty : FolderState::Holding;
}

Status check_folder_choice(std::string_view what, const fs::path& chosen, const fs::path& record_folder, bool ours) {
  const std::string name = quoted_file(chosen);
  if (!chosen.is_absolute()) return Error(fmt::format("{}必须是绝对路径: {}", what, name));
  const auto home = home_dir();
  if (path_within(record_folder, chosen) || (home && path_within(*home, chosen)))
    return Error(fmt::format("{}不能是 {}：它包含服务的记录目录或用户主目录", what, name));
  switch (folder_state(chosen)) {
    case FolderState::Missing:
    case FolderState::Empty: return {};
    case FolderState::NotFolder: return Error(fmt::format("{}不是文件夹: {}", what, name));
    case FolderState::Holding: break;
  }
  if (ours) return {};
  return Error(fmt::format("{}不为空: {}，其中的文件不是该服务的数据，请选择一个空文件夹或尚不存在的路径", what, name));
}

}  // namespace quoma::lifecycle
