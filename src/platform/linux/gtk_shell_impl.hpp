#pragma once
// Private to the GTK shell: its state and the pieces split over gtk_shell*.cpp and
// shell_*.cpp. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lib/held_batches.hpp"
#include "platform/linux/gtk_shell.hpp"

namespace quoma {

class GtkWindowHandle : public Window {
 public:
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status minimize() override;
  Status set_focus() override;
  Result<bool> is_visible() override;
  void on_close_requested(std::function<void()> handler) override;

  GtkWidget* window = nullptr;
  std::function<void()> close_handler;
};

struct GtkShell::Impl {
  AppContext context;
  ShellOptions options;
  GtkShell* shell = nullptr;
  GtkWindowHandle main;
  WebKitWebContext* web_context = nullptr;
  WebKitWebView* view = nullptr;
  bool inspector_open = false;
  // Events wait here until the page's bridge says it is ready.
  bool page_ready = false;
  std::deque<std::pair<std::string, std::string>> pending_events;
  // The page's polls that wait for a change; read again on a thread of their own.
  std::shared_ptr<BatchHolder> held_polls;

  void create_window(GtkShell* owner);
  void deliver_event(const std::string& event, const std::string& payload_json);
  void flush_events();

  // shell_page.cpp
  void register_scheme();
  void install_bridge(WebKitUserContentManager* manager);
  void watch_navigation();
  bool page_is_ours() const;
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  std::string window_operation(const std::string& op, const Json& args, bool& ok);
};

// Opens `url` with the system opener, detached; false when it could not be started.
bool open_url_detached(const std::string& url, std::string& error);

}  // namespace quoma
