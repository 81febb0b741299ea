#include "commands/system_info_commands.hpp"

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "manager/app_config_manager.hpp"
#include "manager/server_usage.hpp"
#include "manager/shell_manager.hpp"
#include "manager/system_info_manager.hpp"
#include "platform/linux/terminal.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

Reply get_system_info(const CallContext&, const Args&) {
  auto info = SystemInfoManager::global().get_system_info();
  if (!info) return Reply::value(failure_object(info.error().message()));
  return Reply::value(to_json(*info));
}

// The running servers among the records the page shows for the environment; the records
// come from the page so that no listing (and no keychain read) runs at every poll.
Reply get_service_resource_usage(const CallContext&, const Args& args) {
  Json services = Json::array();
  for (const auto& usage :
       ServerUsageMeter::global().measure(args.environment_id(), args.get<std::vector<ServiceData>>("serviceDatas")))
    services.push_back(to_json(usage));
  return Reply::value(CommandResponse::ok("获取服务资源使用情况成功", Json{{"services", std::move(services)}}).to_json());
}

Reply open_terminal(const CallContext&, const Args&) {
  auto& hooks = terminal_hooks();
  auto tool = hooks.terminal_tool();
  if (!tool) return Reply::reject(tool.error().message());
  auto opened = hooks.open_terminal(*tool);
  if (!opened) return Reply::value(short_object(false, "打开终端失败: " + opened.error().message()));
  return Reply::value(short_object(true, "终端已打开"));
}

// Every terminal the setting can name, and whether it is installed here. The settings
// offer "system" and the installed ones; any other stored value keeps its meaning
// (see terminal.hpp).
Reply list_terminals(const CallContext&, const Args&) {
  Json terminals = Json::array();
  for (const auto& choice : kTerminalChoices) {
    bool installed = terminal_hooks().has_terminal_program(std::string(choice.program));
    terminals.push_back(Json{{"installed", installed}, {"label", choice.label}, {"value", choice.value}});
  }
  return Reply::value(CommandResponse::ok("", Json{{"terminals", std::move(terminals)}}));
}

Reply open_system_env_settings(const CallContext&, const Args&) {
  return Reply::value(short_object(false, "此功能仅在 Windows 上可用"));
}

Reply toggle_dev_tools(const CallContext& ctx, const Args&) {
  if (!ctx.app) return Reply::value(short_object(false, "未找到主窗口"));
#ifndef NDEBUG
  // Development builds really toggle the inspector; release builds leave it alone.
  if (ctx.app->toggle_dev_tools()) return Reply::value(short_object(true, "开发者工具已切换"));
#endif
  return Reply::value(short_object(false, "开发者工具仅在调试模式下可用"));
}

Reply quit_app(const CallContext& ctx, const Args&) {
  log::info(log_module::kSystemInfo, "应用程序即将退出");
  // The real shell ends the process from its main loop; the reply may not arrive.
  if (ctx.app) ctx.app->exit(0);
  return Reply::value(short_object(true, "应用程序即将退出"));
}

}  // namespace

// A broken configuration lock is no reason not to open a terminal: the default one opens.
Result<std::optional<std::string>> configured_terminal_tool() {
  auto manager = AppConfigManager::global();
  if (!manager) return std::move(manager).error();
  auto guard = (*manager)->lock();
  if (!guard) return std::optional<std::string>();
  return (*guard)->get_app_config().terminal_tool;
}

TerminalHooks& terminal_hooks() {
  static TerminalHooks hooks{
      configured_terminal_tool,
      [](const std::optional<std::string>& tool) { return open_terminal_with_type(tool); },
      [](const std::string& program) { return system_terminal_launcher().has_program(program); },
  };
  return hooks;
}

void register_system_info_commands(CommandTable& table) {
  table.add({"get_system_info", CommandMode::Task, {}, get_system_info});
  table.add({"get_service_resource_usage", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<std::vector<ServiceData>>("serviceDatas")},
             get_service_resource_usage});
  table.add({"open_terminal", CommandMode::Task, {}, open_terminal});
  table.add({"list_terminals", CommandMode::Task, {}, list_terminals});
  table.add({"open_system_env_settings", CommandMode::Task, {}, open_system_env_settings});
  table.add({"toggle_dev_tools", CommandMode::Task, {app_handle_arg()}, toggle_dev_tools});
  table.add({"quit_app", CommandMode::Task, {app_handle_arg()}, quit_app});
}

}  // namespace quoma
