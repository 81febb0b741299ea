#pragma once
// What the window shell lends to the commands that need it (the "application handle"):
// events to the page, window operations and exit. The GTK shell implements it on the
// main thread; the developer harness and the tests implement it without a window.

#include <string>

#include "types/serde.hpp"

namespace quoma {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to the page. Safe from any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Ends the process with the given code after flushing; never returns in the real shell.
  virtual void exit(int code) = 0;
  // Opens or closes the web view's inspector; false when there is none.
  virtual bool toggle_dev_tools() = 0;
};

}  // namespace quoma
