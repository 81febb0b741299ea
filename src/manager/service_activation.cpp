// Activation and deactivation of a service data record: its variables and program folder
// written into (or removed from) the managed block of the shell profiles, then the record
// saved with its new status.
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/redact.hpp"
#include "core/time.hpp"
#include "manager/builders/activation_lines.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/server_guard.hpp"

namespace quoma {
namespace {

// The reply shows the outermost message alone: it names the cause (the file, the line).
Error shell_error(Status failed, const std::string& outer) { return std::move(failed).error().context_with_cause(outer); }

Status built_lines(ShellManager& shell, const ServicePaths& paths, const ServiceData& record,
                   const ManagerHooks& hooks, bool add) {
  auto lines = activation_lines(record, paths.install_folder, hooks);
  if (!lines) return std::move(lines).error();
  for (const auto& [name, value] : lines->exports) {
    if (!add) {
      if (auto ok = shell.delete_export(name); !ok) return shell_error(std::move(ok), "移除环境变量 " + name + " 失败");
      log::debug(log_module::kEnvServData, "已移除环境变量: {}", name);
      continue;
    }
    if (auto ok = shell.add_export(name, value); !ok) return shell_error(std::move(ok), "设置环境变量 " + name + " 失败");
    log::debug(log_module::kEnvServData, "已设置环境变量: {}", loggable_assignment(name, value));
  }
  for (const auto& folder : lines->paths) {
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
Status custom_lines(ShellManager& shell, const ServiceData& record, const ManagerHooks& hooks, bool add) {
  auto lines = activation_lines(record, {}, hooks);
  if (!lines) return std::move(lines).error();
  ShellManager::BlockChange change;
  for (const auto& [key, value] : lines->exports) {
    if (!add) {
      change.delete_export(key, "移除自定义环境变量 " + key + " 失败");
      log::debug(log_module::kEnvServData, "已移除自定义环境变量: {}", key);
      continue;
    }
    change.add_export(key, value, "设置自定义环境变量 " + key + " 失败");
    log::debug(log_module::kEnvServData, "已设置自定义环境变量: {}", loggable_assignment(key, value));
  }
  for (const auto& path : lines->paths) {
    if (add) {
      change.add_path(path, "添加自定义路径到 PATH 失败: " + path);
      log::debug(log_module::kEnvServData, "已添加自定义路径到 PATH: {}", path);
    } else {
      change.delete_path(path, "从 PATH 移除自定义路径失败: " + path);
      log::debug(log_module::kEnvServData, "已从 PATH 移除自定义路径: {}", path);
    }
  }
  return shell.apply(change);
}

Result<ServiceDataResult> switch_record(const EnvServDataManager& manager, const std::string& env_id,
                                        ServiceData& record, bool add) {
  auto paths = manager.build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  // The lines written and removed are the stored record's: the caller's copy may name
  // folders and variables the profiles never got, and a record that is not stored is
  // not saved again by switching it.
  auto stored = manager.stored_record(env_id, record);
  const std::string verb = add ? "激活失败: " : "停用失败: ";
  if (!stored) return ServiceDataResult{false, verb + stored.error().message(), nullptr};
  // A deactivated record's server would run on with nothing left to reach it by.
  ServerHold hold;
  if (!add) {
    auto held = hold_stopped_record(env_id, *stored, record);
    if (!held) return ServiceDataResult{false, verb + held.error().message(), nullptr};
    hold = std::move(*held);
  }
  // The record stays stored until its lines and its status are written: a delete in
  // another process waits, or has already won and nothing is written.
  auto locked = manager.lock_record(env_id, *stored);
  if (!locked) return ServiceDataResult{false, verb + locked.error().message(), nullptr};
  // Read again under the lock: a change another process saved while this waited is kept.
  stored = manager.stored_record(env_id, record);
  if (!stored) return ServiceDataResult{false, verb + stored.error().message(), nullptr};
  auto shell = manager.hooks().shell();
  if (!shell) return std::move(shell).error();
  auto guard = (*shell)->lock();
  if (!guard) return Error("获取 Shell 管理器锁失败: " + guard.error().message());
  if (stored->service_type != ServiceType::Custom) {
    if (auto ok = built_lines(**guard, *paths, *stored, manager.hooks(), add); !ok) return std::move(ok).error();
  } else if (stored->metadata && stored->metadata->is_object() && !stored->metadata->empty()) {
    if (auto ok = custom_lines(**guard, *stored, manager.hooks(), add); !ok) return std::move(ok).error();
  }
  ServiceData changed = std::move(*stored);
  changed.status = add ? ServiceDataStatus::Active : ServiceDataStatus::Inactive;
  changed.updated_at = now_rfc3339();
  auto saved = manager.save_held(env_id, changed, *locked);
  if (!saved) return std::move(saved).error();
  // A save the store refused leaves the record as it was: no success.
  if (!saved->success) return ServiceDataResult{false, verb + saved->message, nullptr};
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
