#pragma once
// What the environment and service-data managers lean on: the data root's two folders,
// read under the configuration manager's lock, and the shell-profile manager. The
// process-wide managers use the process-wide configuration and shell managers; tests
// hand each case its own data root and profiles.

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {

struct DataRootFolders {
  std::filesystem::path envs;      // <data root>/envs
  std::filesystem::path services;  // <data root>/services
};

struct ManagerHooks {
  // Runs `body` while the configuration lock is held, handing it the current folders.
  // Fails without running it when the configuration manager cannot be created, its
  // lock is broken (kPoisonedLock) or the data root is being moved (kDataRootMoving).
  std::function<Status(const std::function<Status(const DataRootFolders&)>&)> with_folders;
  // The shell-profile manager, created when needed.
  std::function<Result<ShellManager::Handle>()> shell;

  // Both folders, the lock released again before this returns.
  Result<DataRootFolders> folders() const;
};

// The hooks over APP_CONFIG_MANAGER and SHELL_MANAGER.
const ManagerHooks& default_manager_hooks();

// Hooks over fixed folders and a given shell manager (tests, tools).
ManagerHooks fixed_manager_hooks(DataRootFolders folders, ShellManager::Handle shell);

// A path exists when its metadata can be read, whatever the reason it cannot.
bool exists_on_disk(const std::filesystem::path& path);

}  // namespace quoma
