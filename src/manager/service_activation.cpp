// Activation and deactivation of a service data record, and the custom records' line
// updates: the record's variables and program folders written into (or removed from)
// the managed block of the shell profiles as one change with the record's save
// (EnvServDataManager::change_and_write), so the record's status and the profiles agree.
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/redact.hpp"
#include "core/time.hpp"
#include "manager/builders/activation_lines.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/record_lines.hpp"
#include "manager/record_values.hpp"
#include "manager/server_guard.hpp"

namespace quoma {
namespace {

using Change = ShellManager::BlockChange;

// The whole change of a switch: a built-in record's folder that does not exist is not
// added to the search path; a custom record's folders are the user's and always are.
Change switch_change(const ServiceData& record, const ActivationLines& lines, const ActivationLines& kept, bool add) {
  const bool custom = record.service_type == ServiceType::Custom;
  const std::string kind = custom ? "自定义环境变量 " : "环境变量 ";
  Change change;
  for (const auto& [name, value] : lines.exports) {
    if (!add) {
      record_lines::remove_export(change, name, value, kept, "移除" + kind + name + " 失败");
      continue;
    }
    change.add_export(name, value, "设置" + kind + name + " 失败");
  }
  // A setting stored empty is no line of the record's, yet its setter exported it empty.
  for (auto key : add ? std::vector<std::string_view>{} : exported_settings(record.service_type)) {
    const Json* stored = metadata_entry(record, key);
    if (stored && stored->is_string() && stored->get_ref<const std::string&>().empty()) {
      const std::string name(key);
      record_lines::remove_export(change, name, "", kept, "移除环境变量 " + name + " 失败");
    }
  }
  for (const auto& folder : lines.paths) {
    if (!add) {
      record_lines::remove_path(change, folder, kept,
                                (custom ? "从 PATH 移除自定义路径失败: " : "从 PATH 移除失败: ") + folder);
    } else if (custom || exists_on_disk(folder)) {
      change.add_path(folder, (custom ? "添加自定义路径到 PATH 失败: " : "添加路径到 PATH 失败: ") + folder);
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
  ServiceData changed = *stored;
  changed.status = add ? ServiceDataStatus::Active : ServiceDataStatus::Inactive;
  changed.updated_at = now_rfc3339();
  auto done = manager.change_and_write(
      env_id, *stored, [&](const ActivationLines& kept) { return switch_change(*stored, *lines, kept, add); },
      [&] { return manager.save_held(env_id, changed, *locked); }, verb);
  if (!done || !done->success) return done;
  // Logged once made (the change is planned twice: once to refuse it before any write).
  for (const auto& [name, value] : lines->exports) {
    if (add) {
      log::debug(log_module::kEnvServData, "已设置环境变量: {}", loggable_assignment(name, value));
    } else {
      log::debug(log_module::kEnvServData, "已移除环境变量: {}", name);
    }
  }
  for (const auto& folder : lines->paths) {
    if (!add) {
      log::debug(log_module::kEnvServData, "已从 PATH 移除: {}", folder);
    } else if (stored->service_type != ServiceType::Custom && !exists_on_disk(folder)) {
      log::debug(log_module::kEnvServData, "路径不存在，跳过添加到 PATH: {}", folder);
    } else {
      log::debug(log_module::kEnvServData, "已添加到 PATH: {}", folder);
    }
  }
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
  // Refused as the save would refuse it, before the profiles are opened.
  if (auto st = record_values::check_exported_values(&*stored, changed); !st) {
    return ServiceDataResult{false, st.error().message(), nullptr};
  }
  return write_with_lines(env_id, &*stored, changed, [&] { return save_held(env_id, changed, *locked); });
}

}  // namespace quoma
