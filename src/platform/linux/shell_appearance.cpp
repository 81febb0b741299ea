#include "platform/linux/shell_appearance.hpp"

#include <algorithm>
#include <string>

namespace quoma {
namespace {

// What the desktop had chosen, read before the first change.
struct DesktopTheme {
  gboolean prefer_dark = FALSE;
  std::string theme_name;
};

const DesktopTheme& desktop_theme() {
  static const DesktopTheme theme = [] {
    DesktopTheme t;
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &t.prefer_dark,
                 "gtk-theme-name", &name, nullptr);
    t.theme_name = name != nullptr ? name : "";
    g_free(name);
    return t;
  }();
  return theme;
}

gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  // Stops GTK's own handler, which would show the text WebKit set.
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

}  // namespace

bool set_native_color_scheme(std::string_view scheme) {
  const DesktopTheme& desktop = desktop_theme();
  GtkSettings* settings = gtk_settings_get_default();
  std::string name = desktop.theme_name;
  gboolean dark = desktop.prefer_dark;
  if (scheme == "dark") {
    dark = TRUE;
  } else if (scheme == "light") {
    dark = FALSE;
    // A theme that is dark by name ("Adwaita-dark") ignores the preference: use its base.
    if (name.ends_with("-dark")) name.resize(name.size() - 5);
  } else if (scheme != "system") {
    return false;
  }
  // Setting a value again reloads the theme: only what changes is set.
  gboolean current_dark = FALSE;
  gchar* current_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current_dark, "gtk-theme-name", &current_name, nullptr);
  if (current_dark != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  if (name != (current_name != nullptr ? current_name : "")) g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
  g_free(current_name);
  return true;
}

Json window_work_area(GtkWindow* window, GtkWidget* view) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  // The frame the window manager adds, and anything of ours around the view.
  int extra_w = 0, extra_h = 0;
  if (gdk != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    GtkAllocation inner;
    gtk_widget_get_allocation(view, &inner);
    extra_w = std::max(0, frame.width - inner.width);
    extra_h = std::max(0, frame.height - inner.height);
  }
  return Json{{"width", std::max(1, area.width - extra_w)}, {"height", std::max(1, area.height - extra_h)}};
}

void suppress_native_tooltips(WebKitWebView* view) {
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
}

}  // namespace quoma
