/*
 * Decides what happens to the window "main" when it is closed, called forward or left without a
 * tray icon. Each function looks the window up by label and does nothing when it is absent.
 */
#include "window/window_events.hpp"

#include "core/log.hpp"

namespace quoma {

Status setup_window_events(Shell& shell, TrayShown tray_shown) {
  Window* window = shell.get_window("main");
  if (window == nullptr) return {};
  // The handler keeps a reference to the shell, so the shell must outlive it; the window is looked
  // up afresh at each close.
  window->on_close_requested([&shell, tray_shown = std::move(tray_shown)] {
    Window* main = shell.get_window("main");
    if (main == nullptr) return;
    if (!tray_shown || tray_shown()) {
      (void)main->hide();
      log::info("window", "窗口已最小化到系统托盘");
      return;
    }
    // Hidden without a tray icon, the window could only come back through a relaunch.
    (void)main->minimize();
    log::info("window", "没有系统托盘，窗口已最小化");
  });
  log::info("window", "窗口事件处理器已设置");
  return {};
}

void bring_window_forward(Shell& shell) {
  Window* window = shell.get_window("main");
  if (window == nullptr) return;
  (void)window->show();
  (void)window->set_focus();
  (void)window->unminimize();
}

void keep_window_reachable(Shell& shell) {
  Window* window = shell.get_window("main");
  if (window == nullptr) return;
  auto visible = window->is_visible();
  // A failed visibility query counts as hidden, so the window is still brought back.
  if (visible && *visible) return;
  (void)window->minimize();
  (void)window->show();
  log::info("window", "系统托盘已消失，窗口已最小化");
}

}  // namespace quoma
