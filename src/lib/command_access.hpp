#pragma once
// What a window command does to the data root, which decides what it holds of the data
// root's lock (manager/data_root_lock.hpp) while it runs.

#include <memory>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "manager/app_config_manager.hpp"
#include "manager/data_root_lock.hpp"

namespace quoma {

enum class RootAccess {
  Reads,    // get_*, check_*, list_*, is_*: reads records or server state, never waits
  Writes,   // may write records, the configuration or server state: holds the lock shared
  Outside,  // touches neither (dialogs, terminals, the hosts file, the keychain, quitting)
  OwnLock,  // set_app_config: a move takes the lock exclusively, any other change shared
};

RootAccess root_access(std::string_view command);

// What a command holds while it runs: a writer the lock shared and a DataRootReadPass (it
// may have begun before this process's own move did, which waits for it before copying
// anything). Every command first follows the configuration file (a move committed by
// another process is put in force here before any folder is read).
class CommandRootHold {
 public:
  // Refused with kDataRootMoving for a writer while a move holds or awaits the lock.
  static Result<std::unique_ptr<CommandRootHold>> enter(std::string_view command);

 private:
  std::optional<DataRootWriteHold> hold_;
  std::optional<DataRootWriteHold::Scope> scope_;
  std::optional<DataRootReadPass> pass_;
};

}  // namespace quoma
