#pragma once
// get_system_info and the desktop actions: open_terminal, open_system_env_settings,
// toggle_dev_tools, quit_app; and list_terminals, the terminals the settings can offer.

#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "lib/dispatcher.hpp"

namespace quoma {

void register_system_info_commands(CommandTable& table);

// What open_terminal needs from the configuration and the terminal launcher.
struct TerminalHooks {
  // The configured terminal name (none when unset or when the configuration's lock is
  // broken); an error when the configuration manager cannot be created.
  std::function<Result<std::optional<std::string>>()> terminal_tool;
  // Starts the terminal; fails only when it cannot be started.
  std::function<Status(const std::optional<std::string>&)> open_terminal;
  // Whether a terminal program is installed.
  std::function<bool(const std::string&)> has_terminal_program;
};

// The hooks in use; tests replace them. Not synchronised: set them before commands run.
TerminalHooks& terminal_hooks();

}  // namespace quoma
