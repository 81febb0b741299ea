#pragma once
// The GTK 3 + WebKitGTK window shell: the window "main" with the page served from
// quoma://app/, the command bridge, events to the page and the page's few window
// operations. Implements Shell (and so AppHandle) for the rest of the program.
//
// Threads: construct, open_display, create_main_window and run on the main thread.
// emit, toggle_dev_tools, run_on_main and exit are safe from any thread; the rest is
// main-thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "window/shell.hpp"

namespace quoma {

struct ShellOptions {
  // WebKitWebDriver may drive the window (set by QUOMA_AUTOMATION=1, for tests).
  bool automation = false;
};

class GtkShell : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(AppContext context, ShellOptions options);
  ~GtkShell() override;

  // gtk_init_check; false with `error` when no display can be opened.
  bool open_display(std::string& error);
  void create_main_window();
  // Runs the main loop; returns only if it is quit.
  void run();

  // AppHandle
  void emit(const std::string& event, const Json& payload) override;
  [[noreturn]] void exit(int code) override;
  bool toggle_dev_tools() override;

  // Shell
  Window* get_window(std::string_view label) override;
  void run_on_main(std::function<void()> task) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The script injected at document start that defines window.__QUOMA__.
const std::string& bridge_script();

// The Content-Security-Policy sent with every page file.
const std::string& content_security_policy();

// The first document as the window hands it to the web view with the load (fetched through
// the scheme, it reached the page ~40 ms later): its content policy, which the scheme sends
// as a header, as the first element of its head, and the stylesheets it links by a relative
// name inline, each read through `stylesheet` ("/assets/x.css"). A sheet that is missing or
// could end the style element stays linked. None when the text has no head to hold the
// policy.
std::optional<std::string> first_document(
    std::string html, const std::function<std::optional<std::string>(const std::string&)>& stylesheet);

// Whether the page may hand `url` to the system opener (http, https, mailto, tel).
bool is_openable_url(std::string_view url);

// "quoma://app/assets/x.js?v=1#top" -> "/assets/x.js"; "quoma://app/" -> "/index.html";
// none for another scheme or host.
std::optional<std::string> asset_key_for_uri(std::string_view uri);

}  // namespace quoma
