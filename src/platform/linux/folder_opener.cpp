/*
 * Passes the folder to xdg-open as a separate argument and returns a failed start with context
 * added.
 */
#include "platform/linux/folder_opener.hpp"

#include "core/process.hpp"

namespace quoma {

Status open_folder_detached(const std::string& folder) {
  ProcessOptions options;
  options.argv = {"xdg-open", folder};
  auto started = spawn_detached(options, ChildStdio::Null);
  if (!started) return std::move(started).error().context("在 Finder 中打开路径失败");
  return {};
}

}  // namespace quoma
