/*
 * Answers the file dialog commands and the request to show a path in the system file manager. Each
 * handler passes its arguments to a static FileManager operation and turns the outcome into a
 * success or failure object. Failures and cancelled dialogs alike resolve the call with success
 * false; the handlers themselves never reject it. Chosen paths pass through lossy_utf8 before they
 * enter JSON.
 */
#include "commands/file_commands.hpp"

#include <glib.h>

#include "manager/file_manager.hpp"

namespace quoma {
namespace {

using Filters = std::vector<FileFilter>;

// Paths are bytes; replies carry text with invalid sequences replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  // GLib returns a newly allocated string, which has to be copied out before g_free releases it. A
  // path that is not valid UTF-8 comes back altered, so the reply's text may not name the same
  // file on disk.
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

Reply answer(EnvironmentCommandResult result) { return Reply::value(result.to_json()); }

// Shared by the dialogs, so that giving up a choice reads the same in each of them.
EnvironmentCommandResult cancelled() { return CommandResponse::fail("用户取消选择"); }

// The first chosen item, when it is a local path.
std::optional<std::string> single_path(const DialogChoice& choice) {
  // No choice, an empty list and a first item without a local path all give nullopt, which the
  // callers report as cancelled. Items after the first are ignored.
  if (!choice || choice->empty() || !choice->front().is_local_path) return std::nullopt;
  return lossy_utf8(choice->front().text);
}

Reply open_file_dialog(const CallContext&, const Args& a) {
  // The three arguments are optional and are handed on as optionals, so the case of a missing
  // title, filter list or start folder is left to FileManager.
  auto chosen = FileManager::open_file_dialog(a.opt<std::string>("title"), a.opt<Filters>("filters"),
                                              a.opt<std::string>("defaultPath"));
  if (!chosen) return answer(CommandResponse::fail("选择文件失败: " + chosen.error().message()));
  auto path = single_path(*chosen);
  if (!path) return answer(cancelled());
  return answer(CommandResponse::ok("选择文件成功", Json{{"path", *path}}));
}

Reply open_files_dialog(const CallContext&, const Args& a) {
  auto chosen = FileManager::open_files_dialog(a.opt<std::string>("title"), a.opt<Filters>("filters"),
                                               a.opt<std::string>("defaultPath"));
  if (!chosen) return answer(CommandResponse::fail("选择文件失败: " + chosen.error().message()));
  // Only a missing choice counts as cancelled here. Items without a local path are left out one by
  // one, so three chosen items of which one is remote give two paths.
  if (!*chosen) return answer(cancelled());
  Json paths = Json::array();
  for (const auto& item : **chosen)
    if (item.is_local_path) paths.push_back(lossy_utf8(item.text));
  return answer(CommandResponse::ok("选择文件成功", Json{{"paths", std::move(paths)}}));
}

Reply open_folder_dialog(const CallContext&, const Args& a) {
  // A folder choice takes no filters, so the command declares only a title and a default path.
  auto chosen = FileManager::open_folder_dialog(a.opt<std::string>("title"), a.opt<std::string>("defaultPath"));
  if (!chosen) return answer(CommandResponse::fail("选择文件夹失败: " + chosen.error().message()));
  auto path = single_path(*chosen);
  if (!path) return answer(cancelled());
  return answer(CommandResponse::ok("选择文件夹成功", Json{{"path", *path}}));
}

Reply open_in_file_manager(const CallContext&, const Args& a) {
  auto opened = FileManager::open_in_file_manager(a.get<std::string>("path"));
  if (!opened) return answer(CommandResponse::fail("打开文件管理器失败: " + opened.error().message()));
  return answer(CommandResponse::ok("打开文件管理器成功"));
}

}  // namespace

void register_file_commands(CommandTable& table) {
  table.add({"open_file_dialog", CommandMode::Task,
             {app_handle_arg(), opt<std::string>("title"), opt<Filters>("filters"), opt<std::string>("defaultPath")},
             open_file_dialog});
  table.add({"open_files_dialog", CommandMode::Task,
             {app_handle_arg(), opt<std::string>("title"), opt<Filters>("filters"), opt<std::string>("defaultPath")},
             open_files_dialog});
  table.add({"open_folder_dialog", CommandMode::Task,
             {app_handle_arg(), opt<std::string>("title"), opt<std::string>("defaultPath")}, open_folder_dialog});
  // Here path is a required argument, unlike those of the dialogs, and the success reply carries
  // no data.
  table.add({"open_in_file_manager", CommandMode::Task, {arg<std::string>("path")}, open_in_file_manager});
}

}  // namespace quoma
