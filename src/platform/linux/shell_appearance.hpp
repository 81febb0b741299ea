#pragma once
// Window-side pieces of how the page looks and fits: the colour scheme of the native parts
// (drop-down lists, context menus), the room the screen leaves for the window, and the web
// view's own tooltips, which the page draws itself. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "types/serde.hpp"

namespace quoma {

// "dark", "light" or "system": the GTK theme variant of the window's native parts. "system"
// brings back what the desktop had chosen. False for any other text.
bool set_native_color_scheme(std::string_view scheme);

// The largest inner size, in logical pixels, that the window can take inside the work area
// of the monitor it is on: {"width", "height"}.
Json window_work_area(GtkWindow* window, GtkWidget* view);

// The web view's tooltips are separate windows that stay above the page's dialogs and
// menus; the page shows its own instead.
void suppress_native_tooltips(WebKitWebView* view);

}  // namespace quoma
