#pragma once
// The tray's menu and its two event handlers. The platform tray (src/platform/linux)
// shows the menu and turns clicks into these calls, on the main thread.

#include <array>
#include <string_view>

#include "window/shell.hpp"

namespace quoma {

struct TrayMenuItem {
  std::string_view id;     // empty for a separator
  std::string_view label;  // empty for a separator
};

inline constexpr std::array<TrayMenuItem, 4> kTrayMenu = {{
    {"show", "显示主窗口"},
    {"hide", "隐藏窗口"},
    {"", ""},
    {"quit", "退出"},
}};

inline constexpr std::string_view kTrayTooltip = "Quoma - 环境和服务管理工具";

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  double x = 0, y = 0;  // physical pixels
};

void handle_tray_menu_event(Shell& shell, std::string_view id);
void handle_tray_mouse_event(Shell& shell, const TrayEvent& event);

std::string_view button_name(MouseButton button);

}  // namespace quoma
