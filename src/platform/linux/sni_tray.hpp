#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported as
// com.canonical.dbusmenu. Activate (the host's left click) toggles the window; the menu
// carries the entries of kTrayMenu. No session bus or no tray host: an error, and the
// application goes on without a tray.

#include "window/shell.hpp"

namespace quoma {

// Creates the tray icon once; main thread.
Status setup_tray(Shell& shell);

}  // namespace quoma
