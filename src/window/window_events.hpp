#pragma once
// Closing the window "main" hides it: the application lives on in the tray.

#include "window/shell.hpp"

namespace quoma {

// Installs the close handler on the window "main"; success (doing nothing) when there
// is no such window.
Status setup_window_events(Shell& shell);

// Brings the window "main" forward: show, focus, unminimise; each error dropped.
void bring_window_forward(Shell& shell);

}  // namespace quoma
