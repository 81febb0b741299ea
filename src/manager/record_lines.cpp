/*
 * Keeps the exports and PATH folders in the shell profiles in step with a change to a stored
 * service record. write_with_lines works out the record's lines before and after the change and
 * hands change_and_write a plan, which turns the lines other active records need into a block
 * change. change_and_write tries the plan with nothing kept, to settle refusals and empty changes
 * early, then runs it again under the shell guard with the others' real lines. The block change
 * goes in before the record is written, and is taken back if that write fails.
 */
#include "manager/record_lines.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/record_files.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace record_lines {
namespace {
namespace fs = std::filesystem;

// The pointer leads into `lines`, so it holds only while that object lives and its exports are not
// changed; null means the name is not exported.
const std::string* exported_value(const ActivationLines& lines, const std::string& name) {
  for (const auto& [key, value] : lines.exports) {
    if (key == name) return &value;
  }
  return nullptr;
}

bool has_path(const ActivationLines& lines, const std::string& folder) {
  return std::find(lines.paths.begin(), lines.paths.end(), folder) != lines.paths.end();
}

// The environment's records as their files say, passwords left in the secret store: a
// line never holds one, and the keychain is not asked while the profiles are locked.
// Unreadable files are left out, as the listing leaves them out.
Result<std::vector<ServiceData>> stored_records(const EnvServDataManager& manager, const std::string& env_id) {
  // Checked before it is joined to the envs folder, so the walk starts only from an accepted
  // folder name.
  if (auto ok = check_folder_name(env_id, "环境 ID"); !ok) return std::move(ok).error();
  auto folders = manager.hooks().folders();
  if (!folders) return std::move(folders).error();
  std::vector<ServiceData> out;
  std::error_code ec;
  // Two levels are walked, type folders and then the record folders in them. The error_code forms
  // do not throw: an environment folder that does not exist gives an empty list, not a failure.
  for (fs::directory_iterator type(folders->envs / env_id, ec), end; !ec && type != end; type.increment(ec)) {
    // A fresh code for each type folder, so that one which cannot be read does not end the outer
    // walk.
    std::error_code sub_ec;
    if (!type->is_directory(sub_ec)) continue;
    for (fs::directory_iterator place(type->path(), sub_ec); !sub_ec && place != end; place.increment(sub_ec)) {
      const fs::path file = place->path() / "service.json";
      if (!exists_on_disk(file)) continue;
      auto text = read_text_file(file);
      if (!text) continue;
      auto record = file_read(*text, std::type_identity<ServiceData>{});
      if (record) out.push_back(std::move(*record));
    }
  }
  return out;
}

}  // namespace

Result<ActivationLines> of(const EnvServDataManager& manager, const std::string& env_id, const ServiceData& record) {
  auto paths = manager.build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  return activation_lines(record, paths->install_folder, manager.hooks());
}

Result<ActivationLines> needed_by_others(const EnvServDataManager& manager, const std::string& env_id,
                                         const ServiceData& record) {
  auto all = stored_records(manager, env_id);
  if (!all) return std::move(all).error();
  ActivationLines kept;
  for (const auto& other : *all) {
    if (other.status != ServiceDataStatus::Active) continue;
    // The version is not compared: a record changing its version is still recognised as itself,
    // and its old lines do not count as needed by another.
    if (other.id == record.id && other.service_type == record.service_type) continue;
    auto lines = of(manager, env_id, other);
    if (!lines) continue;  // a record that names no folder wrote no line
    for (auto& entry : lines->exports) {
      // When two records export one name with different values, the first one met keeps it.
      if (!exported_value(kept, entry.first)) kept.exports.push_back(std::move(entry));
    }
    for (auto& folder : lines->paths) {
      if (!has_path(kept, folder)) kept.paths.push_back(std::move(folder));
    }
  }
  return kept;
}

void remove_export(Change& change, const std::string& name, const std::string& value, const ActivationLines& kept,
                   const std::string& context) {
  // Removing A=1: if `kept` has A=1 the line stays, if it has A=2 that value is written instead,
  // and if it has no A the line is deleted.
  const std::string* other = exported_value(kept, name);
  if (other && *other == value) return;
  if (other) {
    change.add_export(name, *other, context);
  } else {
    change.delete_export(name, context);
  }
}

void remove_path(Change& change, const std::string& folder, const ActivationLines& kept, const std::string& context) {
  if (has_path(kept, folder)) return;
  change.delete_path(folder, context);
}

Change update(const ServiceData& record, const ActivationLines& before, const ActivationLines& after,
              const ActivationLines& kept) {
  Change change;
  // The lists are compared with their order, so the same folders in another order still count as a
  // change.
  if (before.exports == after.exports && before.paths == after.paths) return change;
  const bool custom = record.service_type == ServiceType::Custom;
  const std::string kind = custom ? "自定义环境变量 " : "环境变量 ";
  for (const auto& [name, value] : before.exports) {
    // Only names gone from `after` are removed here; a name that stays with a new value is left to
    // add_export below.
    if (!exported_value(after, name)) remove_export(change, name, value, kept, "移除" + kind + name + " 失败");
  }
  for (const auto& [name, value] : after.exports) {
    change.add_export(name, value, "设置" + kind + name + " 失败");
  }
  if (before.paths == after.paths) return change;
  const std::string removal = custom ? "从 PATH 移除自定义路径失败: " : "从 PATH 移除失败: ";
  // From a, b to b, c: a goes unless `kept` holds it, b is deleted and added again, c is added.
  // For a built-in type the adding also needs the folder on disk.
  for (const auto& folder : before.paths) {
    // One the new list names again moves to the front, as a new folder would.
    if (has_path(after, folder)) {
      change.delete_path(folder, removal + folder);
    } else {
      remove_path(change, folder, kept, removal + folder);
    }
  }
  for (const auto& folder : after.paths) {
    if (!custom && !exists_on_disk(folder)) continue;
    change.add_path(folder, (custom ? "添加自定义路径到 PATH 失败: " : "添加路径到 PATH 失败: ") + folder);
  }
  return change;
}

}  // namespace record_lines

// The plan can be called twice, so it must build a fresh change from its argument each time.
Result<ServiceDataResult> EnvServDataManager::change_and_write(const std::string& env_id, const ServiceData& record,
                                                               const LinePlan& plan, const RecordWrite& write,
                                                               const std::string& verb) const {
  // Refused or empty whatever the others need (they only decide what stays): then the
  // profiles are not even opened, and the manager's creation makes no block.
  const ShellManager::BlockChange first = plan(ActivationLines{});
  // refusal() tests false when the plan was refused; its error goes back before anything is
  // written.
  if (!first.refusal()) return Error(first.refusal().error());
  if (first.empty()) return write();
  auto shell = hooks_.shell();
  if (!shell) return std::move(shell).error();
  auto guard = (*shell)->lock();
  if (!guard) return Error("获取 Shell 管理器锁失败: " + guard.error().message());
  if (auto held = (*guard)->hold_profiles(); !held) return std::move(held).error();
  auto kept = record_lines::needed_by_others(*this, env_id, record);
  if (!kept) return ServiceDataResult{false, verb + kept.error().message(), nullptr};
  auto undo = (*guard)->apply_undoable(plan(*kept));
  if (!undo) return std::move(undo).error();
  // The guard is still held here and until the return, so the write and a restore after it both
  // happen under it.
  auto saved = write();
  std::string why;
  // A write fails in two ways, as an Error or as a result without success; both end in the restore
  // below.
  if (!saved) {
    why = saved.error().full();  // the file and the cause, as the profiles' failures say them
  } else if (!saved->success) {
    why = saved->message;
  } else {
    return *saved;
  }
  // A failed restore is added to the write's own reason, so the message tells both.
  if (auto back = (*guard)->restore(*undo); !back) why += "；" + back.error().message();
  return ServiceDataResult{false, verb + why, nullptr};
}

Result<ServiceDataResult> EnvServDataManager::write_with_lines(const std::string& env_id, const ServiceData* before,
                                                               const ServiceData& after,
                                                               const RecordWrite& write) const {
  // An inactive record has no line: its next activation writes them.
  if (before == nullptr || before->status != ServiceDataStatus::Active) return write();
  auto old_lines = record_lines::of(*this, env_id, *before);
  if (!old_lines) return std::move(old_lines).error();
  auto new_lines = record_lines::of(*this, env_id, after);
  if (!new_lines) return std::move(new_lines).error();
  // The plan captures locals by reference, which holds because they outlive this call. The empty
  // verb leaves the failure message as the bare reason.
  return change_and_write(
      env_id, after,
      [&](const ActivationLines& kept) { return record_lines::update(*before, *old_lines, *new_lines, kept); }, write,
      "");
}

}  // namespace quoma
