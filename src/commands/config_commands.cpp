#include "commands/config_commands.hpp"

#include "commands/locked_manager.hpp"
#include "manager/app_config_manager.hpp"
#include "manager/data_root_move.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/environment_manager.hpp"
#include "manager/running_servers.hpp"
#include "manager/services/download_manager.hpp"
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

// Downloads and installs under way write into the services folder.
std::vector<std::string> installs_under_way() {
  std::vector<std::string> busy;
  auto downloads = global_download_manager();
  if (!downloads) return busy;
  (*downloads)->with_tasks([&](const DownloadManager::TaskMap& tasks) {
    for (const auto& [id, task] : tasks) {
      const bool active = task.status == DownloadStatus::Pending || task.status == DownloadStatus::Downloading ||
                          task.status == DownloadStatus::Installing || task.install_running;
      if (active) busy.push_back(id);
    }
  });
  return busy;
}

// A record write that read the data root's folders before the move began ends before the
// copy starts: each holds its manager's lock over the read and the write.
void quiesce_record_writers() {
  if (auto envs = EnvironmentManager::global()) (void)(*envs)->lock();
  if (auto records = EnvServDataManager::global()) (void)(*records)->lock();
}

DataRootMoveHooks move_hooks(const std::shared_ptr<AppHandle>& app) {
  DataRootMoveHooks hooks;
  hooks.running_servers = running_servers_under;
  hooks.busy_installs = installs_under_way;
  hooks.quiesce = quiesce_record_writers;
  hooks.progress = [app](std::uint64_t copied, std::uint64_t total) {
    if (app) app->emit("data-root-move-progress", Json{{"copied", copied}, {"total", total}});
  };
  return hooks;
}

// Decided on the main thread in the order calls arrive; a move of the data root runs on a
// worker, the window answering meanwhile, and the call is answered when it has ended.
Reply set_app_config(const CallContext& ctx, const Args& args) {
  const auto& received = args.get<AppConfig>("appConfig");
  auto failure = [](const Error& error) {
    return Reply::value(envelope(false, "设置应用配置失败: " + error.message(), Json::object()));
  };
  auto handle = AppConfigManager::global();
  if (!handle) return Reply::reject(handle.error().message());
  {
    auto guard = (*handle)->lock();
    if (!guard) return Reply::reject(guard.error().message());
    AppConfigManager& m = **guard;
    if (auto ok = check_quoma_folder(received); !ok || m.moving() || !m.moves_data_root(received)) {
      if (auto set = m.set_app_config(received); !set) return failure(set.error());
      return Reply::value(envelope(true, "设置应用配置成功", Json{{"appConfig", received.to_json()}}));
    }
    if (auto ok = m.begin_move(); !ok) return failure(ok.error());
  }
  ctx.continue_on_worker([handle = *handle, received, app = ctx.app] {
    if (auto moved = run_data_root_move(handle, received, move_hooks(app)); !moved) {
      // The cause too: "迁移 envs 文件夹失败" alone does not say what to fix.
      return Reply::value(envelope(false, "设置应用配置失败: " + moved.error().full(), Json::object()));
    }
    return Reply::value(envelope(true, "设置应用配置成功", Json{{"appConfig", received.to_json()}}));
  });
  return Reply::later();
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
  table.add({"set_app_config", CommandMode::MainThread, {arg<AppConfig>("appConfig"), app_handle_arg()}, set_app_config});
  table.add({"open_app_config_folder", CommandMode::MainThread, {}, open_app_config_folder});
}

}  // namespace quoma
