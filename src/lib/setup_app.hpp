#pragma once
// The setup hook run once the window exists, and the answer to a later launch.
// The command-line mode runs earlier, before the display is opened (src/lib/run.cpp),
// so that subcommands work without one.

#include <functional>
#include <string>
#include <vector>

#include "window/shell.hpp"

namespace quoma {

struct SetupHooks {
  std::function<Status(Shell&)> setup_tray;
  // Whether the tray icon is shown now; decides what closing the window does.
  std::function<bool()> tray_shown;
};

// Logs the start, creates the tray and installs the close handler; a failure of either
// is logged and start-up goes on. Main thread.
void setup_app(Shell& shell, const SetupHooks& hooks);

// A later launch handed over its arguments (program path first) and working directory:
// log them and bring the window "main" forward. Main thread.
void handle_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

// ["quoma", "list"]: each text in double quotes, `"` and `\` escaped.
std::string debug_list(const std::vector<std::string>& items);

}  // namespace quoma
