/*
 * Puts an icon into the desktop's tray over D-Bus. Setup decodes the embedded image, exports the
 * menu and item objects, claims a bus name and then announces that name to the watcher; exporting
 * comes first so that a host reacting at once finds both objects. Host calls and property reads
 * come back through the GDBus callbacks, which share one Tray passed as their user data, and
 * clicks go on to the platform-neutral tray handlers. A watch on the watcher's name keeps the
 * shown flag current and registers again when a watcher returns.
 */
#include "platform/linux/sni_tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "context/embedded.hpp"
#include "core/log.hpp"
#include "platform/linux/dbus_export.hpp"
#include "platform/linux/dbus_menu.hpp"
#include "tray/tray_handlers.hpp"
#include "window/window_events.hpp"

namespace quoma {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, argument types included, before
// item_method runs. Every property declared here needs a branch in item_property that returns
// exactly the declared type.
constexpr const char* kTrayIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Activate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Scroll"><arg type="i" name="delta" direction="in"/><arg type="s" name="orientation" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s" name="status"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // RGBA, row after row
};

struct Tray {
  Shell* shell = nullptr;
  GDBusConnection* bus = nullptr;
  // Empty until setup_tray has exported both objects; register_with_watcher sends it, so it must
  // be set before any registration.
  std::string bus_name;
  GVariant* pixmaps = nullptr;  // a(iiay), kept
  bool shown = false;           // a watcher holds our registration
};

// Main thread only; the tray lives until the process ends.
Tray* the_tray = nullptr;

// Detects the format from the bytes and decodes to 8-bit RGBA.
Result<RgbaImage> decode_icon(std::span<const unsigned char> bytes) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool wrote = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // The loader must be closed before its last reference goes, even after a failed write. In that
  // case it gets no error slot, because a GError that is already set must not be overwritten.
  bool closed = gdk_pixbuf_loader_close(loader, wrote ? &error : nullptr);
  // Borrowed from the loader, so the failure path below releases the loader alone.
  GdkPixbuf* pixbuf = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    Error e(fmt::format("托盘图标解码失败: {}", error != nullptr ? error->message : "no image"));
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
    return e;
  }
  // Returns a new pixbuf with four channels whatever the source had, which the width * 4 copy
  // below relies on. FALSE means no colour is made transparent. The result has its own reference,
  // released separately from the loader's.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  RgbaImage image{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
  // A row in memory may be longer than its pixels, so rows are found by stride but only width * 4
  // bytes of each are kept: 22 pixels give 88 bytes, and padding never reaches the image.
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* data = gdk_pixbuf_read_pixels(rgba);
  for (int y = 0; y < image.height; ++y)
    image.pixels.insert(image.pixels.end(), data + y * stride, data + y * stride + image.width * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

// StatusNotifierItem wants ARGB32 in network byte order.
GVariant* pixmap_of(const RgbaImage& image) {
  std::vector<unsigned char> argb(image.pixels.size());
  // Moves alpha to the front of each pixel: the bytes 11 22 33 44 (R, G, B, A) become 44 11 22 33.
  // Writing i + 3 on the left, rather than subtracting from the size, keeps an empty image from
  // wrapping the unsigned bound.
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    argb[i] = image.pixels[i + 3];
    argb[i + 1] = image.pixels[i];
    argb[i + 2] = image.pixels[i + 1];
    argb[i + 3] = image.pixels[i + 2];
  }
  // GVariant copies the bytes, so argb may go out of scope. The @ in the format below inserts this
  // value as it is and takes over its floating reference.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", image.width, image.height, bytes);
}

// With no children to infer from, the element type has to be given explicitly.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* item_property(Tray* tray, std::string_view name) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("quoma");
  if (name == "Title") return g_variant_new_string("Quoma");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // GDBus consumes the value a property getter returns. The other branches build a fresh floating
  // value; this one is kept in the tray, so it hands out an extra reference and the stored one
  // survives repeated reads.
  if (name == "IconPixmap") return g_variant_ref(tray->pixmaps);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  // kTrayTooltip is a string_view, so it is copied to get a terminated C string; the temporary
  // lives until g_variant_new has copied the text.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), std::string(kTrayTooltip).c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // a left click does not open the menu
  if (name == "Menu") return g_variant_new_object_path(kMenuObjectPath);
  return nullptr;
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* inv, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  std::string_view m = method;
  // Handled before the unpacking below because its arguments are (is), which the "(ii)" format
  // would not match.
  if (m == "Scroll") {
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  gint32 x = 0, y = 0;
  g_variant_get(params, "(ii)", &x, &y);
  // Answering first spares the host from waiting for the window work. It also gives up the
  // invocation, which owns params, so the coordinates had to be read before this and no second
  // reply may follow.
  g_dbus_method_invocation_return_value(inv, nullptr);
  if (m == "Activate") {
    // A host reports one activation, not a press and a release, so it is passed on as the release
    // that handle_tray_mouse_event acts on.
    handle_tray_mouse_event(*tray->shell, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, double(x), double(y)});
  } else if (m == "SecondaryActivate") {
    handle_tray_mouse_event(*tray->shell, {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up, double(x), double(y)});
  }
  // ContextMenu: the host draws the exported menu itself.
}

GVariant* item_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
  // The GError stays unset: GDBus asks only for declared properties, and item_property has a
  // branch for each of them.
  return item_property(static_cast<Tray*>(data), name);
}

Status register_with_watcher(Tray* tray) {
  GError* error = nullptr;
  // Blocks for at most 3000 ms. NO_AUTO_START keeps the bus from launching a watcher just to
  // answer, so an absent one shows up as an error.
  GVariant* reply = g_dbus_connection_call_sync(
      tray->bus, kWatcherName, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
      g_variant_new("(s)", tray->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
  if (reply == nullptr) return take_gerror(error, "没有可用的系统托盘宿主 (StatusNotifierWatcher)");
  g_variant_unref(reply);
  return {};
}

// The watcher (a panel with a tray area) may start after us, or start again after it
// crashed: either way it does not know us yet, so register with it then.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  if (tray->shown) return;  // the first report right after our own registration
  if (auto st = register_with_watcher(tray); !st) {
    log::warn("tray", "{}", st.error().message());
    return;
  }
  // Set only after success; a failed attempt leaves it false, so the next appearance of the
  // watcher tries again.
  tray->shown = true;
  log::info("tray", "系统托盘图标已创建");
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  // GDBus also reports "vanished" once at the start when the name has no owner. Nothing was shown
  // then, so there is nothing to undo.
  if (!tray->shown) return;
  // Cleared before keep_window_reachable runs, so tray_icon_shown already answers false by then.
  tray->shown = false;
  log::warn("tray", "系统托盘宿主已退出");
  keep_window_reachable(*tray->shell);
}

Status export_item(Tray* tray) {
  // There is no setter because every property is declared read-only.
  static const GDBusInterfaceVTable vtable = {item_method, item_get_property, nullptr, {}};
  return export_dbus_object(tray->bus, kItemPath, kTrayIntrospection, &vtable, tray, "导出托盘图标失败");
}

}  // namespace

Status setup_tray(Shell& shell) {
  // Decoded before the bus is touched, so a bad image fails with nothing exported.
  auto image = decode_icon(embedded_tray_icon_png());
  if (!image) return std::move(image).error();

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return take_gerror(error, "无法连接 D-Bus 会话总线");
  auto* tray = new Tray{&shell, bus, {}, nullptr};  // lives until the process ends
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add_value(&pixmaps, pixmap_of(*image));
  // The builder returns a floating value; sinking it makes the tray the owner, which item_property
  // depends on.
  tray->pixmaps = g_variant_ref_sink(g_variant_builder_end(&pixmaps));

  if (auto st = export_dbus_menu(bus, [tray](std::string_view id) { handle_tray_menu_event(*tray->shell, id); }); !st)
    return st;
  if (auto st = export_item(tray); !st) return st;

  // The process id keeps names of separate instances apart: process 4321 asks for
  // org.kde.StatusNotifierItem-4321-1.
  tray->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", tray->bus_name.c_str(), 4u /* DO_NOT_QUEUE */), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
      nullptr, &error);
  if (owned == nullptr) return take_gerror(error, fmt::format("无法占用总线名称 {}", tray->bus_name));
  g_variant_unref(owned);

  // Published before registration, so tray_icon_shown can follow a host that turns up after a
  // failed first attempt.
  the_tray = tray;
  // Watched before the first registration, so a host that starts later still gets the icon.
  g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                 on_watcher_vanished, tray, nullptr);
  // On failure the export and the name watch stay in place, and on_watcher_appeared registers
  // later although the caller got an error.
  if (auto st = register_with_watcher(tray); !st) return st;
  tray->shown = true;
  log::info("tray", "系统托盘图标已创建");
  return {};
}

bool tray_icon_shown() { return the_tray != nullptr && the_tray->shown; }

}  // namespace quoma
