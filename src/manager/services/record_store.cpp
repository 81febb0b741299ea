/*
 * Turns an environment id and a caller's copy of a record into the record's folder, its lock and
 * the record as read from disk. `stored_record` checks the type, derives the folder and reads the
 * file there. `lock_stored` goes through the same checks, takes the lock and then calls
 * `stored_record` for the read. Both answer through `not_stored` when the record is absent.
 */
#include "manager/services/record_store.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "manager/record_files.hpp"
#include "manager/server_guard.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/service_neighbours.hpp"
#include "types/record_json.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;

namespace {

// Kept without its suffix: `record_entry` appends ".lock" itself, so a changed name must still
// match the file the lock really uses.
constexpr const char* kRecordLockName = "server";  // server.lock
constexpr const char* kRecordFileName = "service.json";

Result<fs::path> store_envs() { return service_neighbours().envs_folder(); }

}  // namespace

Result<fs::path> record_folder(const std::string& env_id, ServiceType type, const std::string& version) {
  // Both strings become path components, and an absolute right-hand operand of `/` would replace
  // the envs folder, so they are checked before the join.
  if (auto st = check_folder_name(env_id, "环境 ID"); !st) return std::move(st).error();
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto envs = store_envs();
  if (!envs) return std::move(envs).error();
  return *envs / env_id / std::string(to_string(type)) / version;
}

Result<FileLock> lock_record(const fs::path& folder, std::chrono::milliseconds wait) {
  return lock_in_record_folder(folder, kRecordLockName, wait);
}

Error not_stored(const std::string& env_id, const ServiceData& record) {
  auto envs = store_envs();
  // Without an envs folder the answer is that failure, not "not stored".
  if (!envs) return std::move(envs).error();
  return record_not_stored(env_id, record, *envs);
}

Status check_record_type(const ServiceData& record, ServiceType expected) {
  if (record.service_type == expected) return {};
  return Error(fmt::format("服务类型不符: 该操作只适用于 {}，收到的服务数据是 {}", server_display(expected),
                           to_string(record.service_type)));
}

Result<ServiceData> stored_record(const std::string& env_id, const ServiceData& caller, ServiceType expected) {
  if (auto st = check_record_type(caller, expected); !st) return std::move(st).error();
  auto folder = record_folder(env_id, caller.service_type, caller.version);
  if (!folder) return std::move(folder).error();
  // Another record's file at the folder (the caller's copy is stale) is not the caller's.
  auto place = read_record_place(record_file(*folder), caller);
  if (!place.is_callers()) return not_stored(env_id, caller);
  return std::move(*place.record);
}

Result<LockedRecord> lock_stored(const std::string& env_id, const ServiceData& caller, ServiceType expected,
                                 std::chrono::milliseconds wait) {
  // The type first: a refused copy takes no lock at all.
  if (auto st = check_record_type(caller, expected); !st) return std::move(st).error();
  auto folder = record_folder(env_id, caller.service_type, caller.version);
  if (!folder) return std::move(folder).error();
  if (!path_exists(*folder)) return not_stored(env_id, caller);
  auto lock = lock_record(*folder, wait);
  if (!lock) {
    // The folder can vanish after the first look; looking again separates a deleted record from a
    // real lock failure, whose own error is kept.
    if (!path_exists(*folder)) return not_stored(env_id, caller);
    return std::move(lock).error();
  }
  // Read only now: a delete that held the lock while this waited has removed the file.
  auto record = stored_record(env_id, caller, expected);
  if (!record) return std::move(record).error();
  // The lock moves out with the record, so it outlives this call.
  return LockedRecord{std::move(*lock), std::move(*record)};
}

fs::path record_file(const fs::path& folder) { return folder / kRecordFileName; }

// Whole names are compared: "server.lock" matches, "service.json.bak" does not.
bool record_entry(std::string_view name) {
  return name == kRecordFileName || name == std::string(kRecordFileName) + ".lock" ||
         name == std::string(kRecordLockName) + ".lock";
}

}  // namespace quoma::lifecycle
