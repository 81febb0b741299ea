/*
 * Finishes start-up around an existing window, and brings that window forward when a later launch
 * reports in. A step that fails is logged and the next one still runs. The one early return is for
 * a missing main window, which leaves nothing to act on.
 */
#include "lib/setup_app.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "window/window_events.hpp"

namespace quoma {

void setup_app(Shell& shell, const SetupHooks& hooks) {
  log::info("app", "应用启动成功");
  // An empty hook means no tray; calling an empty std::function would throw.
  if (hooks.setup_tray) {
    auto tray = hooks.setup_tray(shell);
    if (!tray) log::error("app", "设置系统托盘失败: {}", tray.error().message());
  }
  auto events = setup_window_events(shell, hooks.tray_shown);
  if (!events) log::error("app", "设置窗口事件失败: {}", events.error().message());
}

// Line breaks, tabs and returns become two-character escapes, so an argument cannot split the log
// line. The single item a"b gives ["a\"b"], and an empty list gives [].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : items[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
      }
    }
    out += '"';
  }
  return out + "]";
}

void handle_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd) {
  log::info("app", "检测到尝试启动新实例");
  log::info("app", "启动参数: {}", debug_list(args));
  log::info("app", "工作目录: {}", cwd);
  Window* window = shell.get_window("main");
  if (window == nullptr) {
    log::warn("app", "未找到主窗口");
    return;
  }
  if (auto st = window->show(); !st) log::error("app", "显示窗口失败: {}", st.error().message());
  if (auto st = window->unminimize(); !st) log::error("app", "取消最小化失败: {}", st.error().message());
  if (auto st = window->set_focus(); st) {
    log::info("app", "成功聚焦现有实例的主窗口");
  } else {
    log::error("app", "聚焦窗口失败: {}", st.error().message());
  }
}

}  // namespace quoma
