#pragma once
// The tray menu exported as com.canonical.dbusmenu, which StatusNotifierItem hosts read
// to draw the menu and call back on a click.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

inline constexpr const char* kMenuObjectPath = "/MenuBar";

// Exports kTrayMenu on `bus`; `on_click` receives the chosen entry's id ("show", …) on
// the main thread. The registration lives until the process ends.
Status export_dbus_menu(GDBusConnection* bus, std::function<void(std::string_view)> on_click);

}  // namespace quoma
