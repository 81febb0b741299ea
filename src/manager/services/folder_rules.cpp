/*
 * Sorts a folder by what it holds and turns that into an answer or a refusal. folder_state is the
 * shared base: check_folder_choice uses it to judge a newly chosen folder, and initialised_data
 * uses it to judge the folder of a record whose initialisation finished. refuse_unready then words
 * the refusal for the state initialised_data found.
 */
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
  // fs::status follows links, so a link to nothing counts as absent for it; the second question is
  // there to keep such an entry from passing as Missing.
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
  // Tested before `ours` is looked at, so it binds the record's own folder too: with home /home/u,
  // choosing /home is refused, while /home/u/data goes on to the next check.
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

InitialisedData initialised_data(bool kept, const fs::path& data,
                                 const std::function<bool(const fs::path&)>& holds_database) {
  if (!kept) return InitialisedData::Never;
  switch (folder_state(data)) {
    case FolderState::Missing: return InitialisedData::Missing;
    case FolderState::Empty: return InitialisedData::Emptied;
    case FolderState::NotFolder: return InitialisedData::NotOurs;
    case FolderState::Holding: break;
  }
  // holds_database is asked only about a folder that has entries or could not be listed, so it
  // must cope with an unreadable one.
  return holds_database(data) ? InitialisedData::Ready : InitialisedData::NotOurs;
}

Status refuse_unready(InitialisedData state, std::string_view what, const fs::path& path) {
  const std::string name = quoted_file(path);
  constexpr std::string_view kMount = "如果它在未挂载的磁盘上，请先挂载";
  constexpr std::string_view kReset = "如需重新初始化请使用重置功能";
  switch (state) {
    case InitialisedData::Never:
    case InitialisedData::Ready: return {};
    case InitialisedData::Missing: return Error(fmt::format("{}不存在: {}，{}", what, name, kMount));
    case InitialisedData::Emptied:
      return Error(fmt::format("{}为空: {}，该服务已初始化，{}；{}", what, name, kMount, kReset));
    case InitialisedData::NotOurs:
      return Error(fmt::format("{} {} 中没有该服务初始化的数据库，{}；{}", what, name, kMount, kReset));
  }
  return {};
}

}  // namespace quoma::lifecycle
