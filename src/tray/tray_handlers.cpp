/*
 * Turns tray menu ids and mouse events into window actions. The handlers hold no state: a click
 * asks the window whether it is visible and hides it or brings it forward accordingly, while
 * pointer movement is only logged.
 */
#include "tray/tray_handlers.hpp"

#include "core/log.hpp"
#include "window/window_events.hpp"

namespace quoma {

std::string_view button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "Left";
    case MouseButton::Right: return "Right";
    case MouseButton::Middle: return "Middle";
  }
  return "Left";
}

// Ids outside these three, including a separator's empty one, do nothing.
void handle_tray_menu_event(Shell& shell, std::string_view id) {
  if (id == "show") {
    bring_window_forward(shell);
  } else if (id == "hide") {
    if (Window* window = shell.get_window("main")) (void)window->hide();
  } else if (id == "quit") {
    log::info("tray", "从托盘菜单退出应用");
    shell.exit(0);
  }
}

void handle_tray_mouse_event(Shell& shell, const TrayEvent& event) {
  using Kind = TrayEvent::Kind;
  switch (event.kind) {
    case Kind::Click: {
      // Acting on the release alone makes a press and release toggle the window once, not twice.
      if (event.button != MouseButton::Left || event.state != ButtonState::Up) return;
      Window* window = shell.get_window("main");
      if (window == nullptr) return;
      auto visible = window->is_visible();
      // A failed visibility query counts as hidden, so the click brings the window forward.
      if (visible && *visible) {
        (void)window->hide();
      } else {
        bring_window_forward(shell);
      }
      return;
    }
    case Kind::DoubleClick:
      log::debug("tray", "托盘图标双击: {}", button_name(event.button));
      if (event.button == MouseButton::Left) bring_window_forward(shell);
      return;
    case Kind::Enter:
      log::trace("tray", "鼠标进入托盘图标: ({}, {})", event.x, event.y);
      return;
    case Kind::Move:
      log::trace("tray", "鼠标在托盘图标移动: ({}, {})", event.x, event.y);
      return;
    case Kind::Leave:
      log::trace("tray", "鼠标离开托盘图标: ({}, {})", event.x, event.y);
      return;
  }
}

}  // namespace quoma
