#pragma once
// Shows paths in the desktop's file manager. Everything is started detached with an
// argument vector; nothing waits for a file manager to appear. A regular file is never
// handed to `xdg-open`, which would open (or run) it: it is revealed through
// org.freedesktop.FileManager1.ShowItems, else its folder is opened instead.

#include <string>

#include "core/error.hpp"

namespace quoma {

// Opens a folder with `xdg-open`. Fails only when `xdg-open` cannot be started.
Status open_folder_in_file_manager(const std::string& folder);

// Shows a file selected in its folder (ShowItems over the session bus), falling back
// to opening the folder that holds it.
Status reveal_in_file_manager(const std::string& file);

// Asks the session bus's FileManager1 to show `file`; false when no bus or service
// answered. Exposed for tests.
bool show_items_over_dbus(const std::string& file);

}  // namespace quoma
