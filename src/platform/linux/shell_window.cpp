// The window "main": its web view, close handling and the automation mode.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "context/embedded.hpp"
#include "core/log.hpp"
#include "platform/linux/context_menu.hpp"
#include "platform/linux/gtk_shell_impl.hpp"
#include "platform/linux/render_mode.hpp"
#include "platform/linux/shell_appearance.hpp"

namespace quoma {
namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (!impl->main.close_handler) return FALSE;
  impl->main.close_handler();
  return TRUE;  // the window stays
}

void on_destroy(GtkWidget*, gpointer data) {
  // Only reached without a close handler: the window is gone, so is the application.
  static_cast<GtkShell::Impl*>(data)->shell->exit(0);
}

// The view asked to close (window.close(), or WebDriver ending its session).
void on_view_close(WebKitWebView*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->options.automation) impl->shell->exit(0);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.executable.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), impl);
  log::info("window", "WebDriver 自动化会话已开始");
}

void on_inspector_closed(WebKitWebInspector*, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->inspector_open = false;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no bridge listeners yet: hold events until it says it is ready.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkShell::Impl*>(data)->page_ready = false;
}

// Ctrl+Q stands in for the Quit item of a standard application menu, which GTK on Linux
// does not have: it ends the application with code 0.
gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->shell->exit(0);
  return TRUE;
}

void set_window_icon(GtkWindow* window) {
  auto png = embedded_tray_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

void load_page(WebKitWebView* view, const std::string& url) {
  auto key = asset_key_for_uri(url);
  std::optional<Asset> page = key ? load_asset(*key) : std::nullopt;
  std::optional<std::string> document;
  if (page && page->mime.starts_with("text/html")) {
    document = first_document(std::move(page->bytes), [](const std::string& name) -> std::optional<std::string> {
      auto sheet = load_asset(name);
      return sheet ? std::optional<std::string>(std::move(sheet->bytes)) : std::nullopt;
    });
  }
  if (document) {
    webkit_web_view_load_html(view, document->c_str(), url.c_str());
  } else {
    webkit_web_view_load_uri(view, url.c_str());
  }
}

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "崩溃";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "超出内存限制";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "被终止";
  }
  return "原因未知";
}

// The page's process ended: the window would stay blank and answer nothing, so the page is
// loaded anew (its start-up runs again, as after a reload); once only within a minute, so a
// page whose process ends as it loads does not load over and over.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  static std::optional<std::chrono::steady_clock::time_point> last_reload;
  const auto now = std::chrono::steady_clock::now();
  if (last_reload && now - *last_reload < std::chrono::minutes(1)) {
    log::error("window", "页面进程再次结束（{}），不再重新载入页面", termination_reason(reason));
    return;
  }
  last_reload = now;
  log::error("window", "页面进程已结束（{}），重新载入页面", termination_reason(reason));
  load_page(view, static_cast<GtkShell::Impl*>(data)->context.window.url);
}

}  // namespace

void GtkShell::Impl::create_window(GtkShell* owner) {
  shell = owner;
  g_set_prgname(context.executable.c_str());
  g_set_application_name(context.product_name.c_str());
  web_context = webkit_web_context_get_default();
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  register_scheme();
  // The page's files reach the web view through WebKit's network process, which WebKit
  // starts only when the first load needs it; about:blank never does. Asking it for a name
  // now starts it beside the web process instead of after it (measured: ~40 ms less from
  // the load's start to its commit; bench/window_start.sh).
  webkit_web_context_prefetch_dns(web_context, "localhost");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_bridge(manager);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (software_rendering_only()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // WebKit reads this as prefers-reduced-motion: the page then drops its transitions.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    log::info("window", "没有可用的 GPU，页面以软件方式绘制，并减少动画");
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                      manager, "settings", settings, "is-controlled-by-automation",
                                      options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  watch_navigation();
  restrict_context_menu(view);
  suppress_native_tooltips(view);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(webkit_web_view_get_inspector(view), "closed", G_CALLBACK(on_inspector_closed), this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  main.window = window;
  gtk_window_set_title(GTK_WINDOW(window), context.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  set_window_icon(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_accel_group_connect(accels, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_quit_key), this, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(window), accels);
  g_object_unref(accels);

  load_page(view, context.window.url);
  gtk_widget_show_all(window);
}

}  // namespace quoma
