/*
 * Reveals a file by asking the file manager over D-Bus, and opens the containing folder when that
 * fails. Paths are made absolute before either route, since another process would not resolve them
 * against our working directory. The D-Bus call is synchronous and uses a private connection that
 * is closed on return, while opening a folder only starts a detached process.
 */
#include "platform/linux/file_opener.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "platform/linux/folder_opener.hpp"

namespace quoma {
namespace {

// Upper limit in milliseconds for the blocking ShowItems call; on expiry the caller falls back to
// opening the folder.
constexpr int kShowItemsTimeoutMs = 5000;

// Binds the release function at compile time, so the smart pointers below carry no extra function
// pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
void free_gchar(gchar* p) { g_free(p); }
void free_error(GError* e) { g_error_free(e); }
void unref_object(GObject* o) { g_object_unref(o); }
void unref_variant(GVariant* v) { g_variant_unref(v); }
void unref_file(GFile* f) { g_object_unref(f); }
using GCharPtr = std::unique_ptr<gchar, Deleter<gchar, free_gchar>>;
using GErrorPtr = std::unique_ptr<GError, Deleter<GError, free_error>>;
using GVariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, unref_variant>>;

struct ConnectionPtr {
  GDBusConnection* c = nullptr;
  ~ConnectionPtr() {
    if (c != nullptr) {
      // Closed explicitly because this connection is private to one call; nobody else shares it.
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      unref_object(G_OBJECT(c));
    }
  }
};

// An absolute path, so that no argument can be read as an option.
std::string absolute_text(const std::string& path) {
  // The error-code overload avoids an exception when the working directory cannot be read; the
  // path is then passed on unchanged.
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

Status open_folder_in_file_manager(const std::string& folder) {
  return open_folder_detached(absolute_text(folder));
}

bool show_items_over_dbus(const std::string& file) {
  // Reused for three calls. GLib expects the error slot to be null on entry, which holds because
  // each failure returns before the next call.
  GError* raw = nullptr;
  // A connection of our own: the shared session singleton would outlive a changed bus.
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  // An "autolaunch:" address means no bus is running yet, and connecting would try to start one.
  if (!address || std::string_view(address.get()).starts_with("autolaunch:")) return false;
  ConnectionPtr bus;
  bus.c = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  error.reset(raw);
  if (bus.c == nullptr) {
    log::debug(log_module::kFileOpener, "会话总线不可用: {}", error ? error->message : "");
    return false;
  }
  std::unique_ptr<GFile, Deleter<GFile, unref_file>> gfile(
      g_file_new_for_path(file.c_str()));
  GCharPtr uri(g_file_get_uri(gfile.get()));
  const gchar* uris[] = {uri.get(), nullptr};
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.c, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
      nullptr, &raw));
  error.reset(raw);
  if (!reply) {
    log::debug(log_module::kFileOpener, "FileManager1.ShowItems 失败: {}", error ? error->message : "");
    return false;
  }
  return true;
}

Status reveal_in_file_manager(const std::string& file) {
  std::string abs = absolute_text(file);
  if (show_items_over_dbus(abs)) return {};
  auto parent = std::filesystem::path(abs).parent_path().string();
  // "/home/u/a.txt" opens "/home/u".
  return open_folder_in_file_manager(parent.empty() ? "/" : parent);
}

}  // namespace quoma
