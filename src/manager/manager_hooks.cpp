/*
 * Builds the hooks that give access to the data folders and the shell manager, either over the
 * process-wide managers or over fixed values. In both forms the callback given to with_folders
 * runs while a lock is held.
 */
#include "manager/manager_hooks.hpp"

#include <memory>
#include <mutex>

#include "manager/app_config_manager.hpp"

namespace quoma {
namespace fs = std::filesystem;

// Copies the folders out of the callback, so the lock is already released when the caller uses
// them.
Result<DataRootFolders> ManagerHooks::folders() const {
  DataRootFolders out;
  auto ok = with_folders([&out](const DataRootFolders& f) {
    out = f;
    return Status{};
  });
  if (!ok) return std::move(ok).error();
  return out;
}

const ManagerHooks& default_manager_hooks() {
  static const auto* hooks = new ManagerHooks{
      [](const std::function<Status(const DataRootFolders&)>& body) -> Status {
        auto manager = AppConfigManager::global();
        if (!manager) return std::move(manager).error();
        auto guard = (*manager)->lock();
        if (!guard) return std::move(guard).error();
        if (auto ok = (*guard)->check_readable(); !ok) return ok;
        DataRootFolders f{fs::path((*guard)->get_envs_folder()), fs::path((*guard)->get_services_folder())};
        return body(f);
      },
      [] { return ShellManager::global(); }};
  return *hooks;
}

ManagerHooks fixed_manager_hooks(DataRootFolders folders, ShellManager::Handle shell) {
  // A mutex cannot be copied, so copies of the hooks share this one. It is not recursive: a body
  // must not call with_folders on the same hooks.
  auto lock = std::make_shared<std::mutex>();
  return ManagerHooks{
      [folders = std::move(folders), lock](const std::function<Status(const DataRootFolders&)>& body) {
        std::scoped_lock held(*lock);
        return body(folders);
      },
      [shell = std::move(shell)]() -> Result<ShellManager::Handle> { return shell; }};
}

// Follows links, so a dangling one counts as missing, and reports no error to the caller.
bool exists_on_disk(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

}  // namespace quoma
