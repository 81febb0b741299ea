#pragma once
// Opening the user's terminal application. The configured tool names a macOS
// application ("warp" -> Warp, "iterm2" -> iTerm, anything else -> Terminal); on Linux
// Warp is `warp-terminal` when installed, and every other choice (or a missing Warp) is
// the first of x-terminal-emulator, gnome-terminal, konsole and xterm that is present.
// Terminals are started detached, with argument vectors only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quoma {

// The operating-system side, replaceable in tests.
class TerminalLauncher {
 public:
  virtual ~TerminalLauncher() = default;
  virtual bool has_program(const std::string& name) const = 0;
  // Starts the program detached; fails only when it cannot be started.
  virtual Status start(const std::vector<std::string>& argv) = 0;
};

// Looks programs up on PATH and starts them through spawn_detached.
TerminalLauncher& system_terminal_launcher();

// "Warp", "iTerm" or "Terminal": the application a terminal tool setting names.
std::string_view terminal_application(const std::optional<std::string>& tool);

// The program that opens `application`, or none when no terminal is installed.
std::optional<std::string> terminal_program(std::string_view application,
                                            const TerminalLauncher& launcher);

// The argument vector that opens `program` running `command` (its program and arguments,
// each handed on as one argument, never read by a shell) and then the user's shell
// ($SHELL, else sh) in the same window.
std::vector<std::string> terminal_running(const std::string& program, const std::vector<std::string>& command);

}  // namespace quoma
