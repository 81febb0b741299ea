#include "commands/config_commands.hpp"

#include <optional>

#include "commands/locked_manager.hpp"
#include "manager/app_config_manager.hpp"
#include "manager/data_root_move.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/environment_manager.hpp"
#include "manager/profile_relocate.hpp"
#include "manager/running_servers.hpp"
#include "manager/services/download_manager.hpp"
#include "manager/services/root_needs.hpp"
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

// The records' lines of the managed block, made to name the new root. The shell manager
// is not even created when no record could have written one (a root without records
// leaves the profiles alone).
Status relocate_profiles(const std::string& old_root, const std::string& new_root) {
  auto folders = [](const std::string& root) {
    return DataRootFolders{std::filesystem::path(root) / "envs", std::filesystem::path(root) / "services"};
  };
  auto change = activation_lines_relocation(folders(old_root), folders(new_root));
  if (!change) return std::move(change).error();
  if (change->empty()) return {};
  auto shell = default_manager_hooks().shell();
  if (!shell) return std::move(shell).error();
  auto guard = (*shell)->lock();
  if (!guard) return std::move(guard).error();
  return (*guard)->apply(*change);
}

DataRootMoveHooks move_hooks(const std::shared_ptr<AppHandle>& app) {
  DataRootMoveHooks hooks;
  hooks.running_servers = running_servers_under;
  hooks.busy_installs = installs_under_way;
  hooks.servers_fit = root_needs::check_move;
  hooks.quiesce = quiesce_record_writers;
  hooks.relocate_profiles = relocate_profiles;
  hooks.progress = [app](std::uint64_t copied, std::uint64_t total) {
    if (app) app->emit("data-root-move-progress", Json{{"copied", copied}, {"total", total}});
  };
  return hooks;
}

// Decided on the main thread in the order calls arrive; a move of the data root runs on a
// worker, the window answering meanwhile, and the call is answered when it has ended.
// The reply's appConfig is the argument as received, its data root as stored.
Reply set_app_config(const CallContext& ctx, const Args& args) {
  auto failure = [](const Error& error) {
    return Reply::value(envelope(false, "设置应用配置失败: " + error.message(), Json::object()));
  };
  auto handle = AppConfigManager::global();
  if (!handle) return Reply::reject(handle.error().message());
  // Any change writes the configuration: a writer's hold, which a move lets go of for the
  // exclusive one its worker takes. The file is followed first: the change applies to the
  // configuration in force, whoever wrote it last.
  auto write = begin_data_root_write();
  if (!write) return failure(write.error());
  std::optional<DataRootWriteHold> hold(std::move(*write));
  AppConfig received;
  {
    auto guard = (*handle)->lock();
    if (!guard) return Reply::reject(guard.error().message());
    AppConfigManager& m = **guard;
    if (m.moving()) return failure(Error(std::string(kDataRootMoving)));
    auto checked = m.checked_change(args.get<AppConfig>("appConfig"));
    if (!checked) return failure(checked.error());
    received = std::move(*checked);
    if (!m.moves_data_root(received)) {
      if (auto set = m.set_app_config(received); !set) return failure(set.error());
      return Reply::value(envelope(true, "设置应用配置成功", Json{{"appConfig", received.to_json()}}));
    }
    if (auto ok = m.begin_move(); !ok) return failure(ok.error());
  }
  hold.reset();
  ctx.continue_on_worker([handle = *handle, received, app = ctx.app] {
    auto moved = run_data_root_move(handle, received, move_hooks(app));
    if (!moved) {
      // The cause too: "迁移 envs 文件夹失败" alone does not say what to fix.
      return Reply::value(envelope(false, "设置应用配置失败: " + moved.error().full(), Json::object()));
    }
    Json data = {{"appConfig", received.to_json()}};
    std::string message = "设置应用配置成功";
    if (moved->profiles) {
      message += "，但终端配置未能改为新数据目录（请重新激活环境）: " + moved->profiles->full();
      data["shellProfiles"] = moved->profiles->full();
    }
    return Reply::value(envelope(true, std::move(message), std::move(data)));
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
