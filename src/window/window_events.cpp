#include "window/window_events.hpp"

#include "core/log.hpp"

namespace quoma {

Status setup_window_events(Shell& shell) {
  Window* window = shell.get_window("main");
  if (window == nullptr) return {};
  window->on_close_requested([&shell] {
    Window* main = shell.get_window("main");
    if (main == nullptr) return;
    (void)main->hide();
    log::info("window", "窗口已最小化到系统托盘");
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

}  // namespace quoma
