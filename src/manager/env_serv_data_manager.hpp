#pragma once
// Service data records: envs/<env>/<type>/<version>/service.json under the data root, one
// per type and version; a custom record lives in envs/<env>/custom/<record id>/ instead,
// so that several custom services of one environment never share a file.
//
// ENV_SERV_DATA_MANAGER (EnvServDataManager::global) is the one process-wide instance,
// behind a Guarded mutex, created on first use. Every caller (the window commands, the
// service modules calling set_metadata) holds its lock for the whole operation. Lock
// order: this one, then the shell manager (activation), then the configuration lock,
// which is only held briefly to read the data root's folders. Never held together with
// the environment manager's lock.
//
// Every write of a record and its deletion hold the record file's lock
// (service.json.lock, record_files.hpp), taken after the guard's server lock and before
// the shell manager's: a write decides from the place as read under it, and a delete notes
// the id in the deleted records' list under it (record_files.hpp), so that a record deleted
// by one process never comes back from another's late write.
//
// Password values of metadata (password_metadata_keys) never reach service.json: they
// are kept in the secret store and put back when the records are listed.
//
// The environment id, the version and a custom record's id become folder names; each is
// checked (check_folder_name) before any folder or file is created, changed or deleted.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/file_lock.hpp"
#include "core/guarded.hpp"
#include "manager/manager_hooks.hpp"
#include "types/records.hpp"
#include "types/response.hpp"

namespace quoma {

struct ActivationLines;

// The folders of one record.
struct ServicePaths {
  std::filesystem::path envs_folder;      // <data root>/envs
  std::filesystem::path env_folder;       // envs_folder/<env id>
  std::filesystem::path services_folder;  // <data root>/services
  std::filesystem::path install_folder;   // services_folder/<type>/<version>
  std::filesystem::path data_folder;      // env_folder/<type>/<version>; custom: env_folder/custom/<id>
  std::filesystem::path json_file;        // data_folder/service.json
};

class EnvServDataManager {
 public:
  using Handle = std::shared_ptr<Guarded<EnvServDataManager>>;

  explicit EnvServDataManager(ManagerHooks hooks = default_manager_hooks()) : hooks_(std::move(hooks)) {}
  static Result<Handle> global();

  // The environment's records in listing order, password values put back. Unreadable
  // record files are logged and left out.
  Result<std::vector<ServiceData>> get_environment_all_service_datas(const std::string& env_id) const;
  // Writes the record as given (creating its data folder); passwords go to the secret store.
  // A stored record keeps its stored status (activation and deactivation change it); while
  // it is active, lines of it the save changes change in the profiles with it, as one
  // change (write_with_lines). Values that changed from the stored record are checked
  // first (the services' rules for their folders and ports, a custom search-path folder
  // holding ':', the exported names and values and a new record's version,
  // record_values.hpp): a refusal answers success false and writes nothing. The place holds one record: another id
  // stored there is refused naming it, and so is a deleted record's id ("该服务数据已删除"),
  // even when the delete came while the save waited; the keychain is left as it is. So are
  // an id that is not one printable line without '/' or '\' (check_record_id), an id stored
  // at another place of the environment, and a place that is not a regular file.
  Result<ServiceDataResult> save_service_data(const std::string& env_id, const ServiceData& record) const;
  // The record file's lock, when the caller's record is stored (its id at its folder);
  // fails as a record that is not stored otherwise. For an operation that changes more
  // than the record under one lock (activation), which saves with save_held.
  Result<FileLock> lock_record(const std::string& env_id, const ServiceData& caller) const;
  // save_service_data of a stored record while the caller holds `held` (lock_record): for
  // a change that moves no server's files (the guard's lock comes before this one).
  Result<ServiceDataResult> save_held(const std::string& env_id, const ServiceData& record, const FileLock& held) const;
  // change_and_write of `change` (whatever the others need) and save_held of `changed`.
  Result<ServiceDataResult> change_and_save(const std::string& env_id, const ShellManager::BlockChange& change,
                                            const ServiceData& changed, const FileLock& held,
                                            const std::string& verb) const;
  // A change of the profiles made from what the environment's other active records need.
  using LinePlan = std::function<ShellManager::BlockChange(const ActivationLines& kept)>;
  using RecordWrite = std::function<Result<ServiceDataResult>()>;
  // `plan`'s change, then `write`, as one change under the shell manager's guard with both
  // profiles' file locks held: the other records (all but `record`) are read there, and
  // a write that fails or is refused puts the profiles back and answers success false,
  // `verb` opening the cause. A change refused, or empty, never opens the profiles (no
  // block made, no backup); an empty one is `write` alone (record_lines.cpp).
  Result<ServiceDataResult> change_and_write(const std::string& env_id, const ServiceData& record,
                                             const LinePlan& plan, const RecordWrite& write,
                                             const std::string& verb) const;
  // `write` of `after` in place of the stored `before` (none: not stored yet): while
  // `before` is active its lines in the profiles change with it, by change_and_write.
  Result<ServiceDataResult> write_with_lines(const std::string& env_id, const ServiceData* before,
                                             const ServiceData& after, const RecordWrite& write) const;
  // Removes the stored record's data folder with everything in it, and its stored
  // passwords; a record that is not stored answers success false and removes nothing.
  Result<ServiceDataResult> delete_service_data(const std::string& env_id, const ServiceData& record) const;
  // Copies the named fields of the caller's copy ("name", "sort", "metadata.<key>": a key
  // the copy lacks is removed) into the record as stored, read under the record file's
  // lock, so that whatever else another process stored stays; the caller's copy becomes
  // the saved record, which data carries as {serviceData}. Refusals (a record not stored,
  // an unknown field, a running server, a setting's check) answer success false. Like
  // set_metadata, a change of an active record's lines (envVars, paths, an exported
  // setting) is one change with the profiles, refused whole when they cannot take it.
  Result<ServiceDataResult> update_fields(const std::string& env_id, ServiceData& record,
                                          const std::vector<std::string>& fields) const;
  // Sets one metadata entry and `updatedAt` on the stored record (the one with the caller's
  // id at the caller's folder), then saves it whole; the caller's copy becomes that
  // record. An empty environment id answers success false, "当前未选择环境，无法设置
  // metadata", and a record that is not stored success false; both change nothing. On
  // success data is {key, value}.
  Result<ServiceDataResult> set_metadata(const std::string& env_id, ServiceData& record, const std::string& key,
                                         Json value) const;
  // The stored record with the caller's id at the caller's folder, password values put
  // back; fails (its message the refusal) when it is not stored.
  Result<ServiceData> stored_record(const std::string& env_id, const ServiceData& caller) const;
  // The folders holding a server's data (MySQL, MariaDB, PostgreSQL, MongoDB) that a
  // delete of the stored record takes with its folder: the record's `data` folder and a
  // data folder its metadata names (MYSQL_DATA, MARIADB_DATA, PGDATA) that lie in the
  // record's folder and hold entries. A data folder elsewhere stays and is not named.
  // Fails (its message the refusal) for a record that is not stored.
  Result<std::vector<std::filesystem::path>> server_data_folders(const std::string& env_id,
                                                                 const ServiceData& record) const;
  // Fails only for a name that cannot be a folder, or when the configuration cannot be read.
  Result<ServicePaths> build_service_paths(const std::string& env_id, const ServiceData& record) const;
  static std::string service_type_to_string(ServiceType type);

  // A new inactive record from the request with the next sort number and the type's
  // default metadata, saved. Errors carry the reply's message.
  Result<ServiceData> create_service_data(const std::string& env_id, const CreateServiceDataRequest& request) const;

  // Export the stored record's variables (metadata overriding) and add its program folder
  // to the search path, or a custom record's envVars and paths; then save it as active.
  // Holds the shell manager's lock throughout. A record that is not stored, or a save
  // refused, answers success false.
  Result<ServiceDataResult> active_service_data(const std::string& env_id, ServiceData& record) const;
  // Removes what activation wrote for the stored record and saves it as inactive; a line
  // another active record of the environment also needs stays (read from the records as
  // stored, under the profiles' locks).
  // Both are one change of the profiles: a failure (a profile that cannot be written, a
  // save refused) leaves the profiles and the record as they were, naming the cause.
  Result<ServiceDataResult> deactive_service_data(const std::string& env_id, ServiceData& record) const;
  // Sets the stored custom record's metadata `key` ("paths" or "envVars") to `value` and,
  // while it is active, replaces its old lines in the profiles by the new ones (keeping
  // those another active record needs), as one change with the save. A record that is
  // not stored, or not custom, or a name or value no profile can hold, answers success
  // false and changes nothing.
  Result<ServiceDataResult> update_custom_lines(const std::string& env_id, const ServiceData& caller,
                                                const std::string& key, Json value) const;
  // Sets the stored record's metadata `key` to `value` and exports it as `key`="value" in
  // both profiles, as one change with the save: a profile that cannot be written leaves
  // the record as it was, and a save that fails puts the profiles back. An empty
  // environment id, or a record that is not stored, answers success false and changes
  // nothing.
  Result<ServiceDataResult> set_exported_metadata(const std::string& env_id, const ServiceData& caller,
                                                  const std::string& key, const std::string& value) const;

  const ManagerHooks& hooks() const { return hooks_; }

 private:
  // `change` applied to the record as stored, read again under the record file's lock
  // (the guard's hold taken first when the change moves the server's files), then saved.
  Result<ServiceDataResult> change_stored(const std::string& env_id, ServiceData& record,
                                          const std::function<Status(ServiceData&)>& change) const;
  ManagerHooks hooks_;
};

// Start-up: creates the instance; a failure is logged and returned (callers ignore it).
Status initialize_env_serv_data_manager();

}  // namespace quoma
