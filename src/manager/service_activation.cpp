// Activation and deactivation of a service data record, and the custom records' line
// updates: the record's variables and program folders written into (or removed from)
// the managed block of the shell profiles as one change, then the record saved
// (EnvServDataManager::change_and_save), so the record's status and the profiles agree.
#include <algorithm>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/redact.hpp"
#include "core/time.hpp"
#include "manager/builders/activation_lines.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/server_guard.hpp"

namespace quoma {
namespace {

using Change = ShellManager::BlockChange;

const std::string* exported_value(const ActivationLines& lines, const std::string& name) {
  for (const auto& [key, value] : lines.exports) {
    if (key == name) return &value;
  }
  return nullptr;
}

bool has_path(const ActivationLines& lines, const std::string& folder) {
  return std::find(lines.paths.begin(), lines.paths.end(), folder) != lines.paths.end();
}

// What the environment's other active records hold in the profiles: a line two records
// share stays while one of them is active.
Result<ActivationLines> kept_lines(const EnvServDataManager& manager, const std::string& env_id,
                                   const ServiceData& record) {
  auto all = manager.get_environment_all_service_datas(env_id);
  if (!all) return std::move(all).error();
  ActivationLines kept;
  for (const auto& other : *all) {
    if (other.status != ServiceDataStatus::Active) continue;
    if (other.id == record.id && other.service_type == record.service_type) continue;
    auto paths = manager.build_service_paths(env_id, other);
    if (!paths) continue;  // a record that names no folder wrote no line
    auto lines = activation_lines(other, paths->install_folder, manager.hooks());
    if (!lines) continue;
    for (auto& entry : lines->exports) {
      if (!exported_value(kept, entry.first)) kept.exports.push_back(std::move(entry));
    }
    for (auto& folder : lines->paths) {
      if (!has_path(kept, folder)) kept.paths.push_back(std::move(folder));
    }
  }
  return kept;
}

// Removes a variable another active record does not also export: one that exports it
// with another value gets its own line back.
void remove_export(Change& change, const std::string& name, const std::string& value, const ActivationLines& kept,
                   const std::string& context) {
  const std::string* other = exported_value(kept, name);
  if (other && *other == value) return;
  if (other) {
    change.add_export(name, *other, context);
  } else {
    change.delete_export(name, context);
  }
  log::debug(log_module::kEnvServData, "已移除环境变量: {}", name);
}

void remove_path(Change& change, const std::string& folder, const ActivationLines& kept, const std::string& context) {
  if (has_path(kept, folder)) return;
  change.delete_path(folder, context);
  log::debug(log_module::kEnvServData, "已从 PATH 移除: {}", folder);
}

// The whole change of a switch: a built-in record's folder that does not exist is not
// added to the search path; a custom record's folders are the user's and always are.
Change switch_change(const ServiceData& record, const ActivationLines& lines, const ActivationLines& kept, bool add) {
  const bool custom = record.service_type == ServiceType::Custom;
  const std::string kind = custom ? "自定义环境变量 " : "环境变量 ";
  Change change;
  for (const auto& [name, value] : lines.exports) {
    if (!add) {
      remove_export(change, name, value, kept, "移除" + kind + name + " 失败");
      continue;
    }
    change.add_export(name, value, "设置" + kind + name + " 失败");
    log::debug(log_module::kEnvServData, "已设置环境变量: {}", loggable_assignment(name, value));
  }
  for (const auto& folder : lines.paths) {
    if (!add) {
      remove_path(change, folder, kept, (custom ? "从 PATH 移除自定义路径失败: " : "从 PATH 移除失败: ") + folder);
    } else if (!custom && !exists_on_disk(folder)) {
      log::debug(log_module::kEnvServData, "路径不存在，跳过添加到 PATH: {}", folder);
    } else {
      change.add_path(folder, (custom ? "添加自定义路径到 PATH 失败: " : "添加路径到 PATH 失败: ") + folder);
      log::debug(log_module::kEnvServData, "已添加到 PATH: {}", folder);
    }
  }
  return change;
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
  auto lines = activation_lines(*stored, paths->install_folder, manager.hooks());
  if (!lines) return std::move(lines).error();
  ActivationLines kept;
  if (!add) {
    auto others = kept_lines(manager, env_id, *stored);
    if (!others) return ServiceDataResult{false, verb + others.error().message(), nullptr};
    kept = std::move(*others);
  }
  ServiceData changed = *stored;
  changed.status = add ? ServiceDataStatus::Active : ServiceDataStatus::Inactive;
  changed.updated_at = now_rfc3339();
  auto done = manager.change_and_save(env_id, switch_change(*stored, *lines, kept, add), changed, *locked, verb);
  if (!done || !done->success) return done;
  record = std::move(changed);
  return ServiceDataResult{true,
                           fmt::format("服务 {} {} 已{}", record.name, record.version, add ? "激活" : "停用"),
                           nullptr};
}

// An update of an active custom record: its old lines out (those another active record
// still needs stay), the new ones in.
Change update_change(const ActivationLines& before, const ActivationLines& after, const ActivationLines& kept) {
  Change change;
  for (const auto& [name, value] : before.exports) {
    if (!exported_value(after, name)) remove_export(change, name, value, kept, "移除自定义环境变量 " + name + " 失败");
  }
  for (const auto& folder : before.paths) {
    // One the new list names again moves to the front, as a new folder would.
    if (has_path(after, folder)) {
      change.delete_path(folder, "从 PATH 移除自定义路径失败: " + folder);
    } else {
      remove_path(change, folder, kept, "从 PATH 移除自定义路径失败: " + folder);
    }
  }
  for (const auto& [name, value] : after.exports) {
    change.add_export(name, value, "设置自定义环境变量 " + name + " 失败");
    log::debug(log_module::kEnvServData, "已设置自定义环境变量: {}", loggable_assignment(name, value));
  }
  for (const auto& folder : after.paths) change.add_path(folder, "添加自定义路径到 PATH 失败: " + folder);
  return change;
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

Result<ServiceDataResult> EnvServDataManager::update_custom_lines(const std::string& env_id, const ServiceData& caller,
                                                                  const std::string& key, Json value) const {
  auto stored = stored_record(env_id, caller);
  if (!stored) return ServiceDataResult{false, stored.error().message(), nullptr};
  if (stored->service_type != ServiceType::Custom) {
    return ServiceDataResult{false, "不是自定义服务: " + stored->name, nullptr};
  }
  auto locked = lock_record(env_id, *stored);
  if (!locked) return ServiceDataResult{false, locked.error().message(), nullptr};
  stored = stored_record(env_id, caller);
  if (!stored) return ServiceDataResult{false, stored.error().message(), nullptr};
  ServiceData changed = *stored;
  if (!changed.metadata || !changed.metadata->is_object()) changed.metadata = Json::object();
  (*changed.metadata)[key] = std::move(value);
  changed.updated_at = now_rfc3339();
  // An inactive record has no lines in the profiles: its next activation writes them.
  Change change;
  if (stored->status == ServiceDataStatus::Active) {
    auto before = activation_lines(*stored, {}, hooks_);
    auto after = activation_lines(changed, {}, hooks_);
    if (!before) return std::move(before).error();
    if (!after) return std::move(after).error();
    auto kept = kept_lines(*this, env_id, *stored);
    if (!kept) return ServiceDataResult{false, kept.error().message(), nullptr};
    change = update_change(*before, *after, *kept);
  }
  return change_and_save(env_id, change, changed, *locked, "");
}

}  // namespace quoma
