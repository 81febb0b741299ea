#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported as
// com.canonical.dbusmenu. Activate (the host's left click) toggles the window; the menu
// carries the entries of kTrayMenu. No session bus: an error, and the application goes
// on without a tray. No tray host yet: an error too, but the item stays exported and is
// registered with a host that appears later.

#include "window/shell.hpp"

namespace quoma {

// Creates the tray icon once; main thread.
Status setup_tray(Shell& shell);

// Whether a tray host shows the icon now; main thread.
bool tray_icon_shown();

}  // namespace quoma
