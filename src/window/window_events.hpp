#pragma once
// Closing the window "main": with a tray icon shown it hides, and the application lives
// on in the tray; without one (no tray host, as on a stock GNOME desktop) it is
// minimised instead, so that the window stays reachable from the task switcher.

#include <functional>

#include "window/shell.hpp"

namespace quoma {

// Whether a tray host shows our icon right now. Main thread.
using TrayShown = std::function<bool()>;

// Installs the close handler on the window "main"; success (doing nothing) when there
// is no such window. Without `tray_shown` the close always hides.
Status setup_window_events(Shell& shell, TrayShown tray_shown = {});

// Brings the window "main" forward: show, focus, unminimise; each error dropped.
void bring_window_forward(Shell& shell);

// The tray icon went away while the window may be hidden: a hidden window is shown
// minimised so that it can be reached again.
void keep_window_reachable(Shell& shell);

}  // namespace quoma
