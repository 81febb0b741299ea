// Activation and deactivation of a service data record: its variables and program folder
// written into (or removed from) the managed block of the shell profiles, then the record
// saved with its new status.
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/redact.hpp"
#include "core/time.hpp"
#include "manager/builders/envpaths.hpp"
#include "manager/builders/envvars.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/server_guard.hpp"

namespace quoma {
namespace {

Error shell_error(Status failed, std::string outer) { return std::move(failed).error().context(std::move(outer)); }

Status built_lines(ShellManager& shell, const ServicePaths& paths, const ServiceData& record,
                   const ManagerHooks& hooks, bool add) {
  const auto vars = EnvVarBuilder::build_env_vars_for_service(record.service_type, paths.install_folder);
  for (const auto& [name, built] : vars) {
    if (!add) {
      if (auto ok = shell.delete_export(name); !ok) return shell_error(std::move(ok), "移除环境变量 " + name + " 失败");
      log::debug(log_module::kEnvServData, "已移除环境变量: {}", name);
      continue;
    }
    std::string value = built;
    if (record.metadata && record.metadata->is_object() && record.metadata->contains(name)) {
      value = metadata_value_text(record.metadata->at(name));
    }
    if (auto ok = shell.add_export(name, value); !ok) return shell_error(std::move(ok), "设置环境变量 " + name + " 失败");
    log::debug(log_module::kEnvServData, "已设置环境变量: {}", loggable_assignment(name, value));
  }
  auto folders = EnvPathBuilder::build_paths(record, hooks);
  if (!folders) return std::move(folders).error();
  for (const auto& folder : *folders) {
    if (!add) {
      if (auto ok = shell.delete_path(folder); !ok) return shell_error(std::move(ok), "从 PATH 移除失败: " + folder);
      log::debug(log_module::kEnvServData, "已从 PATH 移除: {}", folder);
    } else if (!exists_on_disk(folder)) {
      log::debug(log_module::kEnvServData, "路径不存在，跳过添加到 PATH: {}", folder);
    } else {
      if (auto ok = shell.add_path(folder); !ok) return shell_error(std::move(ok), "添加路径到 PATH 失败: " + folder);
      log::debug(log_module::kEnvServData, "已添加到 PATH: {}", folder);
    }
  }
  return {};
}

// A custom record's variables and folders, written as one rewrite of each profile: one
// that is refused leaves the profiles as they were.
Status custom_lines(ShellManager& shell, const Json& metadata, bool add) {
  ShellManager::BlockChange change;
  auto vars = metadata.find("envVars");
  if (vars != metadata.end() && vars->is_object()) {
    for (const auto& [key, raw] : vars->items()) {  // Json keeps its keys in byte order
      if (!add) {
        change.delete_export(key, "移除自定义环境变量 " + key + " 失败");
        log::debug(log_module::kEnvServData, "已移除自定义环境变量: {}", key);
        continue;
      }
      const std::string value = metadata_value_text(raw);
      change.add_export(key, value, "设置自定义环境变量 " + key + " 失败");
      log::debug(log_module::kEnvServData, "已设置自定义环境变量: {}", loggable_assignment(key, value));
    }
  }
  auto paths = metadata.find("paths");
  if (paths != metadata.end() && paths->is_array()) {
    for (const auto& entry : *paths) {
      if (!entry.is_string()) continue;
      const auto path = entry.get<std::string>();
      if (add) {
        change.add_path(path, "添加自定义路径到 PATH 失败: " + path);
        log::debug(log_module::kEnvServData, "已添加自定义路径到 PATH: {}", path);
      } else {
        change.delete_path(path, "从 PATH 移除自定义路径失败: " + path);
        log::debug(log_module::kEnvServData, "已从 PATH 移除自定义路径: {}", path);
      }
    }
  }
  return shell.apply(change);
}

Result<ServiceDataResult> switch_record(const EnvServDataManager& manager, const std::string& env_id,
                                        ServiceData& record, bool add) {
  auto shell = manager.hooks().shell();
  if (!shell) return std::move(shell).error();
  auto guard = (*shell)->lock();
  if (!guard) return Error("获取 Shell 管理器锁失败: " + guard.error().message());
  auto paths = manager.build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  // A deactivated record's server would run on with nothing left to reach it by.
  ServerHold hold;
  if (!add) {
    auto held = hold_stopped_record(env_id, record);
    if (!held) return ServiceDataResult{false, "停用失败: " + held.error().message(), nullptr};
    hold = std::move(*held);
  }
  if (record.service_type != ServiceType::Custom) {
    if (auto ok = built_lines(**guard, *paths, record, manager.hooks(), add); !ok) return std::move(ok).error();
  } else if (record.metadata && record.metadata->is_object() && !record.metadata->empty()) {
    if (auto ok = custom_lines(**guard, *record.metadata, add); !ok) return std::move(ok).error();
  }
  ServiceData changed = record;
  changed.status = add ? ServiceDataStatus::Active : ServiceDataStatus::Inactive;
  changed.updated_at = now_rfc3339();
  if (auto saved = manager.save_service_data(env_id, changed); !saved) return std::move(saved).error();
  record = std::move(changed);
  return ServiceDataResult{true,
                           fmt::format("服务 {} {} 已{}", record.name, record.version, add ? "激活" : "停用"),
                           nullptr};
}

}  // namespace

Result<ServiceDataResult> EnvServDataManager::active_service_data(const std::string& env_id,
                                                                  ServiceData& record) const {
  return switch_record(*this, env_id, record, true);
}

Result<ServiceDataResult> EnvServDataManager::deactive_service_data(const std::string& env_id,
                                                                    ServiceData& record) const {
  return switch_record(*this, env_id, record, false);
}

}  // namespace quoma
