/*
 * Works out from a command's name alone how it may touch the data root, and takes the matching
 * hold before its handler runs. Exact names in the table win over prefixes, and a name that
 * matches neither counts as a writer. The object that enter returns owns the hold, so the caller
 * must keep it alive until the command's work is done.
 */
#include "lib/command_access.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quoma {
namespace {

struct NamedAccess {
  std::string_view command;
  RootAccess access;
};

// The commands the prefixes do not tell.
constexpr std::array<NamedAccess, 22> kNamed = {{
    {"is_environment_exists", RootAccess::Reads},
    {"export_ca_certificate", RootAccess::Reads},
    {"open_mysql_client", RootAccess::Reads},
    {"open_mariadb_client", RootAccess::Reads},
    {"open_mongodb_compass", RootAccess::Reads},
    {"open_mongodb_shell", RootAccess::Reads},
    {"open_file_dialog", RootAccess::Outside},
    {"open_files_dialog", RootAccess::Outside},
    {"open_folder_dialog", RootAccess::Outside},
    {"open_in_file_manager", RootAccess::Outside},
    {"open_terminal", RootAccess::Outside},
    {"open_system_env_settings", RootAccess::Outside},
    {"open_app_config_folder", RootAccess::Outside},
    {"toggle_dev_tools", RootAccess::Outside},
    // Quitting must always work; the servers it stops are no move's (a move refuses while
    // any runs).
    {"quit_app", RootAccess::Outside},
    {"set_ai_api_key", RootAccess::Outside},
    {"add_host", RootAccess::Outside},
    {"update_host", RootAccess::Outside},
    {"delete_host", RootAccess::Outside},
    {"toggle_host", RootAccess::Outside},
    {"clear_hosts", RootAccess::Outside},
    {"set_app_config", RootAccess::OwnLock},
}};

}  // namespace

// A made-up get_status gives Reads through its prefix, while set_app_config matches none and would
// give Writes without its table entry. A command with a reading prefix that writes needs an entry
// too, or it runs without the lock.
RootAccess root_access(std::string_view command) {
  auto named = std::find_if(kNamed.begin(), kNamed.end(), [&](const NamedAccess& n) { return n.command == command; });
  if (named != kNamed.end()) return named->access;
  for (std::string_view prefix : {"get_", "check_", "list_", "is_"}) {
    if (command.starts_with(prefix)) return RootAccess::Reads;
  }
  return RootAccess::Writes;
}

Result<std::unique_ptr<CommandRootHold>> CommandRootHold::enter(std::string_view command) {
  auto held = std::make_unique<CommandRootHold>();
  if (root_access(command) == RootAccess::Writes) {
    auto hold = begin_data_root_write();
    if (!hold) return std::move(hold).error();
    // The scope is built from the stored hold, so the hold goes in first. Members are destroyed in
    // reverse order, so pass and scope end before it.
    held->hold_.emplace(std::move(*hold));
    held->scope_.emplace(*held->hold_);
    held->pass_.emplace();
  } else {
    follow_app_config();
  }
  return held;
}

}  // namespace quoma
