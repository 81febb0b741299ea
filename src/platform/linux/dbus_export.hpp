#pragma once
// Small GDBus helpers shared by the tray icon and its menu.

#include <gio/gio.h>

#include <string_view>

#include "core/error.hpp"

namespace quoma {

// The Error for a failed GDBus call, "<prefix>: <message>" (the message alone without a
// prefix); frees `error`.
Error take_gerror(GError* error, std::string_view prefix = {});

// Exports the one interface that `introspection_xml` describes at `path` on `bus`, with
// `data` handed to the vtable's callbacks. A failed registration reads
// "<failure>: <message>".
Status export_dbus_object(GDBusConnection* bus, const char* path, const char* introspection_xml,
                          const GDBusInterfaceVTable* vtable, gpointer data, std::string_view failure);

}  // namespace quoma
