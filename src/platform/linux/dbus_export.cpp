/*
 * Turns GDBus failures into Error values and registers one interface from its XML.
 */
#include "platform/linux/dbus_export.hpp"

#include <string>

namespace quoma {

// The message is copied into the Error before the GError that owns it is freed.
Error take_gerror(GError* error, std::string_view prefix) {
  std::string text = prefix.empty() ? std::string(error->message) : std::string(prefix) + ": " + error->message;
  g_error_free(error);
  return Error(std::move(text));
}

Status export_dbus_object(GDBusConnection* bus, const char* path, const char* introspection_xml,
                          const GDBusInterfaceVTable* vtable, gpointer data, std::string_view failure) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, &error);
  if (node == nullptr) return take_gerror(error);
  guint id = g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, data, nullptr, &error);
  // GDBus holds its own reference to the interface description by now. No destroy notifier is
  // registered, so `data` stays the caller's to free.
  g_dbus_node_info_unref(node);
  if (id == 0) return take_gerror(error, failure);
  return {};
}

}  // namespace quoma
