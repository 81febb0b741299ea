/*
 * Runs the GTK side of the shell: opens the display, builds the main window and hands work from
 * other threads to the GTK loop. open_display comes first, then create_main_window, then run.
 * Events and inspector toggles become closures queued through run_on_main, so they take effect
 * only while that loop runs.
 */
#include "platform/linux/gtk_shell.hpp"

#include "platform/linux/gtk_dialogs.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>

#include "core/log.hpp"
#include "platform/linux/gtk_shell_impl.hpp"

namespace quoma {

namespace {

// Runs once: G_SOURCE_REMOVE makes GLib drop the source and call free_task, which deletes the heap
// copy of the task.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

Status GtkWindowHandle::show() {
  gtk_widget_show(window);
  return {};
}

Status GtkWindowHandle::hide() {
  gtk_widget_hide(window);
  return {};
}

Status GtkWindowHandle::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window));
  return {};
}

Status GtkWindowHandle::minimize() {
  gtk_window_iconify(GTK_WINDOW(window));
  return {};
}

Status GtkWindowHandle::set_focus() {
  gtk_window_present_with_time(GTK_WINDOW(window), GDK_CURRENT_TIME);
  return {};
}

Result<bool> GtkWindowHandle::is_visible() { return static_cast<bool>(gtk_widget_get_visible(window)); }

void GtkWindowHandle::on_close_requested(std::function<void()> handler) { close_handler = std::move(handler); }

GtkShell::GtkShell(AppContext context, ShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->context = std::move(context);
  impl_->options = options;
}

GtkShell::~GtkShell() = default;

bool GtkShell::open_display(std::string& error) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    // One of the two variables is non-empty here, so with DISPLAY empty and WAYLAND_DISPLAY
    // "wayland-0" the message names "wayland-0".
    error = "cannot open the display " + std::string(x11 != nullptr && *x11 ? x11 : wayland);
    return false;
  }
  return true;
}

void GtkShell::create_main_window() {
  impl_->create_window(this);
  // File dialogs are parented to the main window; the window lives as long as the shell.
  install_gtk_dialog_facility([this]() -> GtkWindow* {
    return impl_->main.window ? GTK_WINDOW(impl_->main.window) : nullptr;
  });
}

void GtkShell::run() { gtk_main(); }

void GtkShell::emit(const std::string& event, const Json& payload) {
  // Invalid UTF-8 is replaced instead of making dump throw. The payload becomes text on the
  // caller's thread, so the task keeps no reference to it.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The shell lives until the process ends (run keeps it), so `this` stays valid.
  run_on_main([this, event, text = std::move(text)] { impl_->deliver_event(event, text); });
}

void GtkShell::exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit skips static destructors and atexit handlers, which could otherwise run under live
  // worker threads. It does not flush stdio either, hence the two calls before it.
  _exit(code);
}

bool GtkShell::toggle_dev_tools() {
  // Called from command tasks on worker threads; the inspector lives on the main thread.
  if (impl_->view == nullptr) return false;
  // The flag is read when the task runs, so two quick calls open the inspector and close it again.
  run_on_main([this] {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(impl_->view);
    if (impl_->inspector_open) {
      webkit_web_inspector_close(inspector);
      impl_->inspector_open = false;
    } else {
      webkit_web_inspector_show(inspector);
      impl_->inspector_open = true;
    }
  });
  return true;
}

Window* GtkShell::get_window(std::string_view label) {
  if (label != impl_->context.window.label || impl_->main.window == nullptr) return nullptr;
  return &impl_->main;
}

void GtkShell::run_on_main(std::function<void()> task) {
  // Queues even when called on the main thread, so the task never runs inside this call. Tasks
  // share one priority and run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

}  // namespace quoma
