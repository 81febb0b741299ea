#pragma once
// Opening the user's terminal application. The `terminalTool` setting keeps its stored
// values and their meaning: "warp" is Warp (`warp-terminal`), and "system", "terminal",
// "iterm2" or none open the system's default terminal, the first of
// x-terminal-emulator, gnome-terminal, konsole and xterm that is present. The settings
// may also name one of the common Linux terminals (kTerminalChoices); a choice whose
// program is missing opens the default one too. Terminals are started detached, with
// argument vectors only.

#include <array>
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

// A terminal the settings can name: the stored value, what the user reads, its program.
struct TerminalChoice {
  std::string_view value;
  std::string_view label;
  std::string_view program;
};

inline constexpr std::array<TerminalChoice, 9> kTerminalChoices = {{
    {"gnome-terminal", "GNOME Terminal", "gnome-terminal"},
    {"konsole", "Konsole", "konsole"},
    {"xfce4-terminal", "Xfce Terminal", "xfce4-terminal"},
    {"tilix", "Tilix", "tilix"},
    {"terminator", "Terminator", "terminator"},
    {"kitty", "kitty", "kitty"},
    {"alacritty", "Alacritty", "alacritty"},
    {"xterm", "XTerm", "xterm"},
    {"warp", "Warp", "warp-terminal"},
}};

// The application a terminal tool setting names, for messages: "Warp", "iTerm", the
// label of a Linux choice, or "Terminal" (the system default).
std::string_view terminal_application(const std::optional<std::string>& tool);

// The programs that may open what `tool` names, in the order they are tried: the
// choice's own program when it names one, then the system's default terminals.
std::vector<std::string> terminal_candidates(const std::optional<std::string>& tool);

// The first of terminal_candidates that is installed, or none.
std::optional<std::string> terminal_program(const std::optional<std::string>& tool,
                                            const TerminalLauncher& launcher);

// The argument vector that opens `program` running `command` (its program and arguments,
// each handed on as one argument, never read by a shell) and then the user's shell
// ($SHELL, else sh) in the same window.
std::vector<std::string> terminal_running(const std::string& program, const std::vector<std::string>& command);

}  // namespace quoma
