#pragma once
// What the platform-neutral shell logic (setup hook, close handler, second launch, tray
// handlers) asks of the window shell. The GTK shell implements it; tests use a fake.
// Every call below is made on the main (event-loop) thread.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "lib/app_handle.hpp"

namespace quoma {

class Window {
 public:
  virtual ~Window() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  // Called instead of closing when the user asks to close the window; the window
  // stays. Replaces an earlier handler.
  virtual void on_close_requested(std::function<void()> handler) = 0;
};

class Shell : public AppHandle {
 public:
  // The window with this label, or null.
  virtual Window* get_window(std::string_view label) = 0;
  // Runs `task` on the main thread, after the tasks posted before it. Safe from any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
};

}  // namespace quoma
