#include "commands/config_commands.hpp"

#include "commands/locked_manager.hpp"
#include "manager/app_config_manager.hpp"
#include "platform/linux/folder_opener.hpp"

namespace quoma {
namespace {

Json envelope(bool success, std::string message, Json data) {
  return Json{{"success", success}, {"message", std::move(message)}, {"data", std::move(data)}};
}

template <class F>
Reply with_manager(F body) {
  return with_locked<AppConfigManager>(AppConfigManager::global,
                                       [&](AppConfigManager& m) { return Reply::value(body(m)); });
}

Reply get_app_config(const CallContext&, const Args&) {
  return with_manager([](AppConfigManager& m) {
    return envelope(true, "获取应用配置成功", Json{{"appConfig", m.get_app_config().to_json()}});
  });
}

Reply set_app_config(const CallContext&, const Args& args) {
  const auto& received = args.get<AppConfig>("appConfig");
  return with_manager([&](AppConfigManager& m) {
    if (auto ok = m.set_app_config(received); !ok) {
      return envelope(false, "设置应用配置失败: " + ok.error().message(), Json::object());
    }
    return envelope(true, "设置应用配置成功", Json{{"appConfig", received.to_json()}});
  });
}

Reply open_app_config_folder(const CallContext&, const Args&) {
  return with_manager([](AppConfigManager& m) {
    auto folder = m.get_app_config_folder_path();
    if (!folder) {
      return envelope(false, "获取配置文件夹路径失败: " + folder.error().message(), Json::object());
    }
    if (auto ok = open_folder_detached(*folder); !ok) {
      return envelope(false, "打开配置文件夹失败: " + ok.error().message(), Json::object());
    }
    return envelope(true, "打开配置文件夹成功", Json::object());
  });
}

}  // namespace

void register_config_commands(CommandTable& table) {
  table.add({"get_app_config", CommandMode::MainThread, {}, get_app_config});
  table.add({"set_app_config", CommandMode::MainThread, {arg<AppConfig>("appConfig")}, set_app_config});
  table.add({"open_app_config_folder", CommandMode::MainThread, {}, open_app_config_folder});
}

}  // namespace quoma
