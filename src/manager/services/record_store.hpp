#pragma once
// The server records as the store holds them, and each record's lock.
//
// - The record in the store decides: every server command reads the record's service.json
//   by environment and record id (`stored_record`, `lock_stored`) and works on that, never
//   on the caller's copy alone; a record that is not stored is refused and nothing creates
//   its folder. A command of one type refuses another type's record.
// - One lock per record: flock on server.lock in the record's folder
//   envs/{env}/{type}/{version}, shared by every process of the application. Start, stop,
//   restart, initialise, reset and whatever moves or deletes the record's files hold it
//   across their whole check-and-act, so two starts never run two servers on one folder; a
//   waiter reads the store again once it holds the lock, so a record deleted meanwhile is
//   not brought back. It is taken after the data root's lock and before any manager's
//   (ARCHITECTURE.md, Lock order); the managers take it only through the guard.
//
// Stateless: the envs folder comes from service_neighbours(); the lock belongs to the
// caller's FileLock.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/file_lock.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace quoma::lifecycle {

// A start or an initialisation can take minutes (a first MySQL initialisation, a database
// recovering); a second caller waits for it rather than failing.
inline constexpr std::chrono::milliseconds kRecordWait{std::chrono::minutes(15)};

// envs/{env}/{type}/{version} (checked names).
Result<std::filesystem::path> record_folder(const std::string& env_id, ServiceType type, const std::string& version);

// Locks the record folder's server.lock. A folder that is missing (a record never stored,
// or deleted) is refused and not created, and so is one removed while this waited.
Result<FileLock> lock_record(const std::filesystem::path& folder, std::chrono::milliseconds wait = kRecordWait);

// A command of one type given another type's record refuses it ("服务类型不符 …").
Status check_record_type(const ServiceData& record, ServiceType expected);

// "服务数据不存在 …": what a command on a record that is not stored answers.
Error not_stored(const std::string& env_id, const ServiceData& record);

// The record as the store holds it: the service.json of envs/{env}/{type}/{version} that
// carries the caller's record id. Refuses a caller's copy of another type than
// `expected` (the command's own type), and a record that is not stored (its environment
// gone included). Password values are not read back (no command here needs them).
Result<ServiceData> stored_record(const std::string& env_id, const ServiceData& caller, ServiceType expected);

// The record's lock and, read once the lock is held, the record as stored.
struct LockedRecord {
  FileLock lock;
  ServiceData record;
};
Result<LockedRecord> lock_stored(const std::string& env_id, const ServiceData& caller, ServiceType expected,
                                 std::chrono::milliseconds wait = kRecordWait);

// service.json in a record's folder.
std::filesystem::path record_file(const std::filesystem::path& folder);

// Whether an entry of a record's folder is the record itself: service.json and its locks
// (server.lock, service.json.lock), which stay whatever else is cleared.
bool record_entry(std::string_view name);

}  // namespace quoma::lifecycle
