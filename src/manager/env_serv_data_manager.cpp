#include "manager/env_serv_data_manager.hpp"
#include "manager/server_guard.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "core/shown_text.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "manager/builders/metadata.hpp"
#include "manager/folder_claims.hpp"
#include "manager/record_files.hpp"
#include "manager/record_lines.hpp"
#include "manager/record_values.hpp"
#include "manager/service_secrets.hpp"
#include "manager/shell_lines.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

constexpr const char* kServiceFile = "service.json";

// The name of the record's data folder under its type folder.
const std::string& folder_name(const ServiceData& record) {
  return record.service_type == ServiceType::Custom ? record.id : record.version;
}

ServiceSecrets secrets_of(const std::string& env_id, const ServiceData& record) {
  return ServiceSecrets("service-data/" + env_id + "/" + std::string(to_string(record.service_type)) + "/" +
                        folder_name(record));
}

std::vector<std::string> stored_secret_keys(const fs::path& file) {
  if (!exists_on_disk(file)) return {};
  auto text = read_text_file(file);
  return text ? secret_keys_in_file(*text) : std::vector<std::string>{};
}

// One record file, password values put back; errors carry the listing's texts.
Result<ServiceData> read_record(const std::string& env_id, const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return std::move(text).error().context("读取服务配置文件失败");
  auto record = file_read(*text, std::type_identity<ServiceData>{});
  if (!record) return std::move(record).error().context("解析服务配置失败");
  if (auto keys = secret_keys_in_file(*text); !keys.empty()) secrets_of(env_id, *record).restore(keys, *record);
  return record;
}

void list_type_folder(const std::string& env_id, const fs::path& type_folder, std::vector<ServiceData>& out) {
  std::error_code ec;
  fs::directory_iterator it(type_folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const fs::path file = it->path() / kServiceFile;
    if (!exists_on_disk(file)) continue;
    auto record = read_record(env_id, file);
    if (!record) {
      log::error(log_module::kEnvServData, "读取服务配置失败: {}, 错误: {}", quoted_path(file.string()), record.error().message());
      continue;
    }
    out.push_back(std::move(*record));
  }
}

// The record stored at the caller's folder when it is the caller's (the same id), password
// values left out; none when the file is missing, unreadable or another record's.
std::optional<ServiceData> stored_copy(const ServicePaths& paths, const ServiceData& caller) {
  auto place = read_record_place(paths.json_file, caller);
  if (!place.is_callers()) return std::nullopt;
  return std::move(place.record);
}

// A custom record's search-path folders: a ':' would split one into two entries, and
// the second would never be removed again.
Status check_custom_paths(const ServiceData* before, const ServiceData& after) {
  if (after.service_type != ServiceType::Custom) return {};
  const Json* paths = metadata_entry(after, "paths");
  if (paths == nullptr || !paths->is_array()) return {};
  const Json* old = before ? metadata_entry(*before, "paths") : nullptr;
  if (old && *old == *paths) return {};  // a stored list is not checked again
  for (const auto& entry : *paths) {
    if (!entry.is_string()) continue;
    if (auto st = shell_lines::check_path_entry(entry.get_ref<const std::string&>()); !st) return st;
  }
  return {};
}

// What a save stores for the profiles and the folders: its search-path folders, its
// exported variables and, for a record not stored yet, its version.
Status check_stored_values(const ServiceData* before, const ServiceData& after) {
  if (!before) {
    if (auto st = record_values::check_version(after.version); !st) return st;
  }
  if (auto st = check_custom_paths(before, after); !st) return st;
  return record_values::check_exported_values(before, after);
}

}  // namespace

Result<EnvServDataManager::Handle> EnvServDataManager::global() {
  static std::mutex creation;
  static auto* instance = new Handle();  // leaked: no destructor races a worker at exit
  std::scoped_lock lock(creation);
  if (!*instance) *instance = std::make_shared<Guarded<EnvServDataManager>>();
  return *instance;
}

std::string EnvServDataManager::service_type_to_string(ServiceType type) { return std::string(to_string(type)); }

namespace {

// envs/{env}/{type} and the record's folder below it, never the environment's folder itself.
Status create_record_folders(const ServicePaths& p) {
  for (const fs::path& folder : {p.data_folder.parent_path(), p.data_folder}) {
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
      return Error(quoted_path(folder.string()) + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace

Result<ServicePaths> EnvServDataManager::build_service_paths(const std::string& env_id,
                                                             const ServiceData& record) const {
  if (auto ok = check_folder_name(env_id, "环境 ID"); !ok) return std::move(ok).error();
  if (auto ok = check_folder_name(record.version, "版本"); !ok) return std::move(ok).error();
  if (record.service_type == ServiceType::Custom) {
    if (auto ok = check_folder_name(record.id, "服务 ID"); !ok) return std::move(ok).error();
  }
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  ServicePaths p;
  const std::string type = service_type_to_string(record.service_type);
  p.envs_folder = folders->envs;
  p.env_folder = p.envs_folder / env_id;
  p.services_folder = folders->services;
  p.install_folder = p.services_folder / type / record.version;
  p.data_folder = p.env_folder / type / folder_name(record);
  p.json_file = p.data_folder / kServiceFile;
  return p;
}

Result<std::vector<ServiceData>> EnvServDataManager::get_environment_all_service_datas(
    const std::string& env_id) const {
  if (auto ok = check_folder_name(env_id, "环境 ID"); !ok) return std::move(ok).error();
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  const fs::path env_folder = folders->envs / env_id;
  std::vector<ServiceData> list;
  if (!exists_on_disk(env_folder)) return list;
  std::error_code ec;
  fs::directory_iterator it(env_folder, ec);
  if (ec) return Error(ec.message()).context("读取环境文件夹失败");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const std::string name = it->path().filename().string();
    if (!it->is_directory(type_ec) || name.empty() || name == "environment.json" || !is_valid_utf8(name)) continue;
    list_type_folder(env_id, it->path(), list);
  }
  if (ec) return Error(ec.message()).context("读取目录项失败");
  sort_for_listing(list);
  return list;
}

namespace {

// How long a writer waits for a record file's lock: a delete holds it while the record's
// folder, databases included, goes.
constexpr std::chrono::milliseconds kRecordFileWait = std::chrono::minutes(1);

// A record file's lock that could not be had: a folder gone meanwhile is a record not
// stored; on a folder still there the lock's own cause (held by another process past the
// wait, an odd entry in place of the lock file) is the answer, naming the file.
Error lock_failure(Error failed, const std::string& env_id, const ServiceData& record, const ServicePaths& paths) {
  if (!exists_on_disk(paths.data_folder)) return record_not_stored(env_id, record, paths.envs_folder);
  return std::move(failed).context_with_cause("锁定服务数据失败");
}

// The record's file as it would be written, refused when the listing could not read it
// back (it would vanish from the listing).
struct RecordText {
  PasswordSplit split;
  std::string text;
};
Result<RecordText> record_text(const ServiceData& record) {
  auto split = split_passwords(record);
  std::vector<std::string> kept;
  for (const auto& entry : split.passwords) kept.push_back(entry.first);
  std::string text = service_file_text(split.stripped, kept);
  if (auto back = file_read(text, std::type_identity<ServiceData>{}); !back)
    return Error("元数据无法保存: " + back.error().message());
  return RecordText{std::move(split), std::move(text)};
}

// The record file's lock for a save: a record not stored yet gets its folders first, unless
// the place's id was deleted (a late save never brings a deleted record back).
Result<FileLock> lock_for_save(const std::string& env_id, const ServicePaths& paths, const ServiceData& record) {
  if (!exists_on_disk(paths.data_folder)) {
    if (was_deleted(paths.env_folder, record.id)) return record_deleted(record);
    if (auto ok = create_record_folders(paths); !ok) {
      if (!exists_on_disk(paths.env_folder)) return record_not_stored(env_id, record, paths.envs_folder);
      return std::move(ok).error().context("创建服务数据文件夹失败");
    }
  }
  auto lock = lock_record_file(paths.json_file, kRecordFileWait);
  if (lock) return lock;
  // Removed while this waited: deleted, or another record's folder gone.
  if (was_deleted(paths.env_folder, record.id)) return record_deleted(record);
  return lock_failure(std::move(lock).error(), env_id, record, paths);
}

// Writes the record's file and its passwords; the record file's lock is held.
Result<ServiceDataResult> write_record(const std::string& env_id, const ServicePaths& paths, const ServiceData& record,
                                       const RecordText& out) {
  auto previous = stored_secret_keys(paths.json_file);
  if (auto ok = secrets_of(env_id, record).sync(out.split.passwords, previous); !ok) return std::move(ok).error();
  if (auto ok = replace_file(paths.json_file, out.text); !ok) return std::move(ok).error().context("写入服务配置文件失败");
  log::info(log_module::kEnvServData, "服务数据已保存: {} {} ({})", record.name, record.version, record.id);
  return ServiceDataResult{true, "服务保存成功", nullptr};
}

ServiceDataResult refused(const Error& error) { return ServiceDataResult{false, error.message(), nullptr}; }

}  // namespace

Result<ServiceDataResult> EnvServDataManager::save_service_data(const std::string& env_id,
                                                                const ServiceData& record) const {
  auto paths = build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  if (auto st = check_record_id(record.id); !st) return refused(st.error());
  if (auto st = check_place_is_file(paths->json_file); !st) return refused(st.error());
  auto out = record_text(record);
  if (!out) return std::move(out).error();
  // Every decision is made from the place as read under the record file's lock. The guard's
  // server lock comes before that one: when the change needs it, the file's lock is let go,
  // the guard taken and the place read again (a writer that moves server files takes the
  // guard too, so what it names cannot change meanwhile).
  // A record not stored yet is checked before its folders are made: a refusal leaves none.
  if (!exists_on_disk(paths->data_folder)) {
    if (auto st = check_stored_values(nullptr, record); !st) return refused(st.error());
    if (auto st = check_record_change(env_id, nullptr, record); !st) return refused(st.error());
    if (auto st = record_id_free(paths->env_folder, paths->data_folder, record.id); !st) return refused(st.error());
  }
  ServerHold hold;
  bool guarded = false;
  for (;;) {
    auto lock = lock_for_save(env_id, *paths, record);
    if (!lock) return refused(lock.error());
    if (auto st = check_place_is_file(paths->json_file); !st) return refused(st.error());
    RecordPlace place = read_record_place(paths->json_file, record);
    if (place.holds == RecordPlace::Holds::Another) return refused(place_taken(*place.record));
    const ServiceData* before = place.is_callers() ? &*place.record : nullptr;
    if (!before && was_deleted(paths->env_folder, record.id)) return refused(record_deleted(record));
    // Changed values are checked (a folder of the user's files as a server's data folder, a
    // port out of range); what is stored already is not checked again.
    if (auto st = check_stored_values(before, record); !st) return refused(st.error());
    if (auto st = check_record_change(env_id, before, record); !st) return refused(st.error());
    // Moving a record's data or configuration under its running server would orphan it.
    if (before && !guarded && moves_server_files(*before, record)) {
      const ServiceData stored = *before;
      { FileLock released = std::move(*lock); }
      auto held = hold_stopped_record(env_id, stored, record);
      if (!held) return refused(held.error());
      hold = std::move(*held);
      guarded = true;
      continue;
    }
    std::optional<FileLock> claim;
    if (!before) {
      auto claimed = claim_record_id(paths->env_folder, paths->data_folder, record.id);
      if (!claimed) return refused(claimed.error());
      claim = std::move(*claimed);
    }
    // The status is the profiles' to change: activation and deactivation alone set it, so
    // a stale copy never marks a record active without its lines, or the reverse. The
    // folder claims are taken last, under the profiles' guard, as every save takes them.
    if (!before || before->status == record.status) {
      return write_with_lines(env_id, before, record, [&] {
        return write_claimed(paths->envs_folder, env_id, before, record,
                             [&] { return write_record(env_id, *paths, record, *out); });
      });
    }
    ServiceData kept = record;
    kept.status = before->status;
    auto kept_out = record_text(kept);
    if (!kept_out) return std::move(kept_out).error();
    return write_with_lines(env_id, before, kept, [&] {
      return write_claimed(paths->envs_folder, env_id, before, kept,
                           [&] { return write_record(env_id, *paths, kept, *kept_out); });
    });
  }
}

Result<FileLock> EnvServDataManager::lock_record(const std::string& env_id, const ServiceData& caller) const {
  auto paths = build_service_paths(env_id, caller);
  if (!paths) return std::move(paths).error();
  auto lock = lock_record_file(paths->json_file, kRecordFileWait);
  if (!lock) return lock_failure(std::move(lock).error(), env_id, caller, *paths);
  if (!stored_copy(*paths, caller)) return record_not_stored(env_id, caller, paths->envs_folder);
  return lock;
}

Result<ServiceDataResult> EnvServDataManager::save_held(const std::string& env_id, const ServiceData& record,
                                                        const FileLock& held) const {
  (void)held;  // the caller's: this process holds the record file's lock
  auto paths = build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  auto out = record_text(record);
  if (!out) return std::move(out).error();
  const auto before = stored_copy(*paths, record);
  if (!before) return refused(record_not_stored(env_id, record, paths->envs_folder));
  // The guard's lock is taken before this one, never under it.
  if (moves_server_files(*before, record)) return Error("save_held: 该修改会移动服务器的文件");
  if (auto st = check_stored_values(&*before, record); !st) return refused(st.error());
  return write_claimed(paths->envs_folder, env_id, &*before, record,
                       [&] { return write_record(env_id, *paths, record, *out); });
}

Result<ServiceDataResult> EnvServDataManager::change_and_save(const std::string& env_id,
                                                              const ShellManager::BlockChange& change,
                                                              const ServiceData& changed, const FileLock& locked,
                                                              const std::string& verb) const {
  return change_and_write(
      env_id, changed, [&](const ActivationLines&) { return change; },
      [&] { return save_held(env_id, changed, locked); }, verb);
}

Result<ServiceData> EnvServDataManager::stored_record(const std::string& env_id, const ServiceData& caller) const {
  auto paths = build_service_paths(env_id, caller);
  if (!paths) return std::move(paths).error();
  auto place = read_record_place(paths->json_file, caller);
  if (!place.is_callers()) return record_not_stored(env_id, caller, paths->envs_folder);
  if (!place.secret_keys.empty()) secrets_of(env_id, *place.record).restore(place.secret_keys, *place.record);
  return std::move(*place.record);
}

namespace {

bool holds_server_data(ServiceType type) {
  return type == ServiceType::Mysql || type == ServiceType::Mariadb || type == ServiceType::Postgresql ||
         type == ServiceType::Mongodb;
}

bool holds_entries(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  return !fs::is_empty(folder, ec) && !ec;
}

}  // namespace

Result<std::vector<fs::path>> EnvServDataManager::server_data_folders(const std::string& env_id,
                                                                     const ServiceData& record) const {
  auto paths = build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  auto stored = stored_copy(*paths, record);
  if (!stored) return record_not_stored(env_id, record, paths->envs_folder);
  std::vector<fs::path> found;
  if (!holds_server_data(stored->service_type)) return found;
  std::vector<fs::path> candidates{paths->data_folder / "data"};
  for (const char* key : {"MYSQL_DATA", "MARIADB_DATA", "PGDATA"}) {
    const Json* named = metadata_entry(*stored, key);
    if (named && named->is_string() && !named->get<std::string>().empty()) candidates.emplace_back(named->get<std::string>());
  }
  for (const auto& folder : candidates) {
    const fs::path clean = cleaned_path(folder);
    // A link out of the record's folder is removed as a link: what it leads to stays.
    if (!path_within(clean, paths->data_folder) || same_path(clean, paths->data_folder)) continue;
    if (!holds_entries(clean)) continue;
    if (std::none_of(found.begin(), found.end(), [&](const fs::path& f) { return same_path(f, clean); }))
      found.push_back(clean);
  }
  return found;
}

Result<ServiceDataResult> EnvServDataManager::delete_service_data(const std::string& env_id,
                                                                  const ServiceData& record) const {
  auto paths = build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  if (auto st = check_place_is_file(paths->json_file); !st) return ServiceDataResult{false, st.error().message(), nullptr};
  // The store decides what is deleted: the caller's copy may be stale or made up.
  auto stored = stored_copy(*paths, record);
  if (!stored) return ServiceDataResult{false, record_not_stored(env_id, record, paths->envs_folder).message(), nullptr};
  // The record's server must be stopped first, as the store and as the caller's copy name
  // its folders; its lock is held until the folder is gone.
  auto hold = hold_stopped_record(env_id, *stored, record);
  if (!hold) return ServiceDataResult{false, hold.error().message(), nullptr};
  // Then the record file's: a writer that waited for it finds the record gone.
  auto lock = lock_record_file(paths->json_file, kRecordFileWait);
  if (!lock) return ServiceDataResult{false, lock_failure(std::move(lock).error(), env_id, record, *paths).message(), nullptr};
  if (!stored_copy(*paths, record))
    return ServiceDataResult{false, record_not_stored(env_id, record, paths->envs_folder).message(), nullptr};
  // Noted first: a late save carrying the id is refused from now on, even if the removal
  // below stops half-way.
  if (auto ok = note_deleted_record(paths->env_folder, stored->id); !ok) return std::move(ok).error();
  // The stored passwords go next: a record whose items could not be removed stays, so
  // that deleting it again can still find them.
  if (auto ok = secrets_of(env_id, *stored).remove(stored_secret_keys(paths->json_file)); !ok) {
    return std::move(ok).error();
  }
  if (exists_on_disk(paths->data_folder)) {
    if (auto ok = remove_record_folder(paths->data_folder, kServiceFile, others_folders(env_id, *stored)); !ok)
      return std::move(ok).error().context_with_cause("删除服务数据文件夹失败");
    log::info(log_module::kEnvServData, "服务数据文件夹已删除: {} {}", record.name, record.version);
  }
  return ServiceDataResult{true, "服务删除成功", nullptr};
}

namespace {

constexpr std::string_view kMetadataField = "metadata.";

// Copies the named fields of `from` into `to`; a metadata key `from` lacks is removed.
Status apply_fields(ServiceData& to, const ServiceData& from, const std::vector<std::string>& fields) {
  for (const auto& field : fields) {
    if (field == "name") {
      to.name = from.name;
    } else if (field == "sort") {
      to.sort = from.sort;
    } else if (field.starts_with(kMetadataField) && field.size() > kMetadataField.size()) {
      const std::string key = field.substr(kMetadataField.size());
      if (!to.metadata || !to.metadata->is_object()) to.metadata = Json::object();
      const bool given = from.metadata && from.metadata->is_object() && from.metadata->contains(key);
      if (given) {
        (*to.metadata)[key] = (*from.metadata)[key];
      } else {
        to.metadata->erase(key);
      }
    } else {
      return Error("无法单独更新的字段: " + shown_input(field));
    }
  }
  return {};
}

}  // namespace

Result<ServiceDataResult> EnvServDataManager::change_stored(const std::string& env_id, ServiceData& record,
                                                            const std::function<Status(ServiceData&)>& change) const {
  auto paths = build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  // A record that is not stored is not made again by a change of one of its fields.
  auto first = stored_record(env_id, record);
  if (!first) return refused(first.error());
  ServiceData preview = *first;
  if (auto st = change(preview); !st) return refused(st.error());
  // Moving the server's files needs the guard's hold, which comes before the file's lock.
  ServerHold hold;
  if (moves_server_files(*first, preview)) {
    auto held = hold_stopped_record(env_id, *first, preview);
    if (!held) return refused(held.error());
    hold = std::move(*held);
  }
  auto lock = lock_record(env_id, record);
  if (!lock) return refused(lock.error());
  // Read again under the lock: whatever another process stored meanwhile is kept.
  auto stored = stored_record(env_id, record);
  if (!stored) return refused(stored.error());
  ServiceData changed = *stored;
  if (auto st = change(changed); !st) return refused(st.error());
  changed.updated_at = now_rfc3339();
  if (!hold && moves_server_files(*stored, changed))
    return refused(Error("服务数据已被其他操作修改，请重试"));
  if (auto st = check_stored_values(&*stored, changed); !st) return refused(st.error());
  auto out = record_text(changed);
  if (!out) return std::move(out).error();
  auto saved = write_with_lines(env_id, &*stored, changed, [&] {
    return write_claimed(paths->envs_folder, env_id, &*stored, changed,
                         [&] { return write_record(env_id, *paths, changed, *out); });
  });
  if (!saved || !saved->success) return saved;
  record = std::move(changed);
  return saved;
}

Result<ServiceDataResult> EnvServDataManager::update_fields(const std::string& env_id, ServiceData& record,
                                                            const std::vector<std::string>& fields) const {
  const ServiceData given = record;
  auto saved = change_stored(env_id, record, [&](ServiceData& r) { return apply_fields(r, given, fields); });
  if (!saved || !saved->success) return saved;
  return ServiceDataResult{true, saved->message, Json{{"serviceData", to_page_json(record)}}};
}

Result<ServiceDataResult> EnvServDataManager::set_metadata(const std::string& env_id, ServiceData& record,
                                                           const std::string& key, Json value) const {
  if (env_id.empty()) return ServiceDataResult{false, "当前未选择环境，无法设置 metadata", nullptr};
  // The entry goes into the record as stored, with its passwords: the caller's copy
  // may be stale. A refusal (a running server) is no success.
  auto saved = change_stored(env_id, record, [&](ServiceData& r) -> Status {
    if (!r.metadata || !r.metadata->is_object()) r.metadata = Json::object();
    (*r.metadata)[key] = value;
    return {};
  });
  if (!saved || !saved->success) return saved;
  return ServiceDataResult{true, "已设置 metadata: " + key, Json{{"key", key}, {"value", std::move(value)}}};
}

Result<ServiceDataResult> EnvServDataManager::set_exported_metadata(const std::string& env_id,
                                                                    const ServiceData& caller, const std::string& key,
                                                                    const std::string& value) const {
  if (env_id.empty()) return ServiceDataResult{false, "当前未选择环境，无法设置 metadata", nullptr};
  auto stored = stored_record(env_id, caller);
  if (!stored) return refused(stored.error());
  auto locked = lock_record(env_id, *stored);
  if (!locked) return refused(locked.error());
  // Read again under the lock: whatever another process stored meanwhile is kept.
  stored = stored_record(env_id, caller);
  if (!stored) return refused(stored.error());
  ServiceData changed = *stored;
  if (!changed.metadata || !changed.metadata->is_object()) changed.metadata = Json::object();
  (*changed.metadata)[key] = value;
  changed.updated_at = now_rfc3339();
  if (auto st = check_stored_values(&*stored, changed); !st) return refused(st.error());
  // Exported whatever the record's status, as the setting always was (an active record's
  // line is this one); the context carries the profile's cause into the reply.
  ShellManager::BlockChange change;
  change.add_export(key, value, "设置环境变量 " + key + " 失败");
  return change_and_save(env_id, change, changed, *locked, "");
}

Result<ServiceData> EnvServDataManager::create_service_data(const std::string& env_id,
                                                            const CreateServiceDataRequest& request) const {
  const std::string now = now_rfc3339();
  std::optional<std::int32_t> top;
  if (auto list = get_environment_all_service_datas(env_id)) {
    for (const auto& r : *list) {
      if (r.sort && (!top || *r.sort > *top)) top = r.sort;
    }
  }
  if (auto st = check_record_id(request.id); !st) return std::move(st).error();
  ServiceData record;
  record.id = request.id;
  record.name = request.name;
  record.service_type = request.type;
  record.version = request.version;
  record.status = ServiceDataStatus::Inactive;
  // Wraps like the signed 32-bit sum it is.
  record.sort = top ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*top) + 1u) : 1;
  record.created_at = now;
  record.updated_at = now;
  // Checked before the metadata builder creates the Nginx folder (the save checks the place
  // again under its lock).
  if (auto ok = record_values::check_version(record.version); !ok) return std::move(ok).error();
  auto paths = build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  if (auto st = check_place_is_file(paths->json_file); !st) return std::move(st).error();
  if (auto place = read_record_place(paths->json_file, record); place.holds == RecordPlace::Holds::Another)
    return place_taken(*place.record);
  if (auto st = record_id_free(paths->env_folder, paths->data_folder, record.id); !st) return std::move(st).error();
  // The Nginx defaults make folders: none is made in an environment that is gone.
  if (!exists_on_disk(paths->env_folder)) return record_not_stored(env_id, record, paths->envs_folder);
  auto metadata = MetadataBuilder(hooks_).build_default_metadata(env_id, record);
  if (!metadata) return Error("构建默认 metadata 失败: " + metadata.error().message());
  record.metadata = std::move(*metadata);
  auto saved = save_service_data(env_id, record);
  if (!saved) return std::move(saved).error();
  // A save the store refused wrote nothing: no record was created.
  if (!saved->success) return Error(saved->message);
  return record;
}

Status initialize_env_serv_data_manager() {
  try {
    if (EnvServDataManager::global()) {
      log::info(log_module::kEnvServData, "环境服务数据管理器初始化成功");
      return {};
    }
  } catch (...) {
  }
  log::error(log_module::kEnvServData, "环境服务数据管理器初始化失败: EnvServDataManager::global() 发生 panic");
  return Error("环境服务数据管理器初始化失败");
}

}  // namespace quoma
