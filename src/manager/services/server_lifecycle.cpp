#include "manager/services/server_lifecycle.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "manager/record_files.hpp"
#include "manager/server_guard.hpp"
#include "manager/services/service_neighbours.hpp"
#include "types/record_json.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLockName = "server";  // server.lock
constexpr const char* kRecordFile = "service.json";

std::mutex finders_mutex;
std::map<ServiceType, PlaceFinder>& places() {
  static auto* all = new std::map<ServiceType, PlaceFinder>();  // leaked on purpose
  return *all;
}

// The type's place finder, when its service registered one (only server types do).
std::optional<PlaceFinder> finder_of(ServiceType type) {
  std::lock_guard lock(finders_mutex);
  auto it = places().find(type);
  if (it == places().end()) return std::nullopt;
  return it->second;
}

std::map<ServiceType, ChangeCheck>& change_checks() {
  static auto* all = new std::map<ServiceType, ChangeCheck>();  // leaked on purpose
  return *all;
}

std::optional<ChangeCheck> change_check_of(ServiceType type) {
  std::lock_guard lock(finders_mutex);
  auto it = change_checks().find(type);
  if (it == change_checks().end()) return std::nullopt;
  return it->second;
}

std::string display(ServiceType type) {
  if (const ServerRule* rule = server_rule(type)) return std::string(rule->display);
  return std::string(to_string(type));
}

std::string server_name(const std::string& env_id, const ServiceData& record) {
  return fmt::format("{} {} (环境 {})", display(record.service_type), record.version, env_id);
}

Error running_error(const RunningServer& server) {
  return Error(fmt::format("{} 正在运行 (pid {})，请先停止该服务", server.name, server.pid));
}

// The records stored below `folder` (envs/{env}/{type}/{version}/service.json), in
// environments `envs` (all when empty), of `type` and `version` when given.
struct StoredRecord {
  std::string env_id;
  ServiceData record;
};
std::vector<StoredRecord> stored_records(const fs::path& envs, const std::string& only_env,
                                         std::optional<ServiceType> only_type, const std::string& only_version) {
  std::vector<StoredRecord> out;
  std::error_code ec;
  for (fs::directory_iterator env(envs, ec), end; !ec && env != end; env.increment(ec)) {
    const std::string env_id = env->path().filename().string();
    if (!only_env.empty() && env_id != only_env) continue;
    std::error_code type_ec;
    for (fs::directory_iterator type(env->path(), type_ec); !type_ec && type != end; type.increment(type_ec)) {
      auto kind = service_type_from_string(type->path().filename().string());
      if (!kind || !finder_of(*kind) || (only_type && *kind != *only_type)) continue;
      std::error_code version_ec;
      for (fs::directory_iterator v(type->path(), version_ec); !version_ec && v != end; v.increment(version_ec)) {
        std::error_code kind_ec;
        if (!v->is_directory(kind_ec)) continue;
        if (!only_version.empty() && v->path().filename() != only_version) continue;
        // A folder whose record file is gone or unreadable may still have a server: it is
        // looked for with the folder's type and version alone.
        ServiceData bare;
        bare.service_type = *kind;
        bare.version = v->path().filename().string();
        auto text = read_text_file(v->path() / kRecordFile);
        auto record = text ? file_read(*text, std::type_identity<ServiceData>{}) : Result<ServiceData>(Error(""));
        out.push_back({env_id, record ? std::move(*record) : std::move(bare)});
      }
    }
  }
  return out;
}

// The locks of several records, all held while none of their servers runs.
Result<ServerHold> hold_all(const std::vector<StoredRecord>& records) {
  auto held = std::make_shared<std::vector<ServerHold>>();
  for (const auto& r : records) {
    auto hold = hold_stopped(r.env_id, r.record, r.record);
    if (!hold) return std::move(hold).error();
    held->push_back(std::move(*hold));
  }
  return ServerHold(held);
}

Result<fs::path> envs_folder() { return service_neighbours().envs_folder(); }

}  // namespace

Result<fs::path> record_folder(const std::string& env_id, ServiceType type, const std::string& version) {
  if (auto st = check_folder_name(env_id, "环境 ID"); !st) return std::move(st).error();
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto envs = envs_folder();
  if (!envs) return std::move(envs).error();
  return *envs / env_id / std::string(to_string(type)) / version;
}

Result<FileLock> lock_record(const fs::path& folder, std::chrono::milliseconds wait) {
  // The folder exists once the record is stored: making it here would bring back a
  // deleted record's folder, without its service.json.
  std::error_code ec;
  auto missing = [&] { return Error(fmt::format("服务数据目录不存在: {}", quoted_path(folder.string()))); };
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return missing();
  auto lock = FileLock::acquire(folder / kLockName, wait);
  if (!lock) {
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return missing();
    return lock;
  }
  if (!lock->still_named()) return missing();
  return lock;
}

Error not_stored(const std::string& env_id, const ServiceData& record) {
  auto envs = envs_folder();
  if (!envs) return std::move(envs).error();
  return record_not_stored(env_id, record, *envs);
}

Status check_record_type(const ServiceData& record, ServiceType expected) {
  if (record.service_type == expected) return {};
  return Error(fmt::format("服务类型不符: 该操作只适用于 {}，收到的服务数据是 {}", display(expected),
                           to_string(record.service_type)));
}

Result<ServiceData> stored_record(const std::string& env_id, const ServiceData& caller, ServiceType expected) {
  if (auto st = check_record_type(caller, expected); !st) return std::move(st).error();
  auto folder = record_folder(env_id, caller.service_type, caller.version);
  if (!folder) return std::move(folder).error();
  auto text = read_text_file(*folder / kRecordFile);
  if (!text) return not_stored(env_id, caller);
  auto record = file_read(*text, std::type_identity<ServiceData>{});
  // Another record's file at the folder (the caller's copy is stale) is not the caller's.
  if (!record || record->id != caller.id || record->service_type != caller.service_type) return not_stored(env_id, caller);
  return record;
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
    if (!path_exists(*folder)) return not_stored(env_id, caller);
    return std::move(lock).error();
  }
  // Read only now: a delete that held the lock while this waited has removed the file.
  auto record = stored_record(env_id, caller, expected);
  if (!record) return std::move(record).error();
  return LockedRecord{std::move(*lock), std::move(*record)};
}

void register_place(ServiceType type, PlaceFinder place) {
  std::lock_guard lock(finders_mutex);
  places()[type] = std::move(place);
}

namespace {

// The record's server found by `find` on the place its service gives.
Result<std::optional<RunningServer>> found_by(const std::string& env_id, const ServiceData& record,
                                              std::optional<pid_t> (*find)(const ServerPlace&)) {
  auto finder = finder_of(record.service_type);
  if (!finder) return std::optional<RunningServer>();
  auto place = (*finder)(env_id, record);
  if (!place) return std::move(place).error();
  auto pid = find(*place);
  if (!pid) return std::optional<RunningServer>();
  return std::optional(RunningServer{*pid, server_name(env_id, record)});
}

}  // namespace

Result<std::optional<RunningServer>> running_server(const std::string& env_id, const ServiceData& record) {
  return found_by(env_id, record, find_running);
}

Result<std::optional<RunningServer>> running_or_left(const std::string& env_id, const ServiceData& record) {
  auto found = running_server(env_id, record);
  if (!found || *found) return found;
  const ServerRule* rule = server_rule(record.service_type);
  if (rule == nullptr || rule->leftovers != Leftovers::Apart) return found;
  return found_by(env_id, record, find_leftover);
}

std::vector<RunningServer> running_servers_under(const fs::path& envs) {
  std::vector<RunningServer> out;
  for (const auto& r : stored_records(envs, "", std::nullopt, "")) {
    auto found = running_or_left(r.env_id, r.record);
    if (found && *found) out.push_back(std::move(**found));
  }
  return out;
}

Result<ServerHold> hold_stopped(const std::string& env_id, const ServiceData& stored, const ServiceData& caller,
                                std::chrono::milliseconds wait) {
  if (!finder_of(stored.service_type)) return ServerHold();
  auto folder = record_folder(env_id, stored.service_type, stored.version);
  if (!folder) return std::move(folder).error();
  // A record without a folder has never run and has nothing to lock.
  if (!path_exists(*folder)) return ServerHold();
  auto lock = lock_record(*folder, wait);
  if (!lock) {
    if (!path_exists(*folder)) return ServerHold();
    return Error(fmt::format("{} 正在启动、停止或初始化，请稍后再试", server_name(env_id, stored)));
  }
  // The caller's copy may name other folders than the store (a page that missed a
  // change): a server under either, or what a killed one left, keeps what it uses.
  std::vector<const ServiceData*> copies{&stored};
  if (caller.service_type == stored.service_type && caller.version == stored.version &&
      moves_server_files(stored, caller))
    copies.push_back(&caller);
  for (const ServiceData* copy : copies) {
    auto found = running_or_left(env_id, *copy);
    if (!found) return std::move(found).error();
    if (*found) return running_error(**found);
  }
  return ServerHold(std::make_shared<FileLock>(std::move(*lock)));
}

void register_change_check(ServiceType type, ChangeCheck check) {
  std::lock_guard lock(finders_mutex);
  change_checks()[type] = std::move(check);
}

void install_guard() {
  ServerGuard guard;
  guard.hold_record = [](const std::string& env_id, const ServiceData& stored, const ServiceData& caller) {
    return hold_stopped(env_id, stored, caller);
  };
  guard.check_change = [](const std::string& env_id, const ServiceData* before, const ServiceData& after) -> Status {
    auto check = change_check_of(after.service_type);
    if (!check) return {};
    return (*check)(env_id, before, after);
  };
  guard.hold_version = [](ServiceType type, const std::string& version) -> Result<ServerHold> {
    if (!finder_of(type)) return ServerHold();
    auto envs = envs_folder();
    if (!envs) return std::move(envs).error();
    return hold_all(stored_records(*envs, "", type, version));
  };
  guard.hold_environment = [](const std::string& env_id) -> Result<ServerHold> {
    auto envs = envs_folder();
    if (!envs) return std::move(envs).error();
    return hold_all(stored_records(*envs, env_id, std::nullopt, ""));
  };
  install_server_guard(std::move(guard));
}

bool record_entry(std::string_view name) {
  return name == kRecordFile || name == std::string(kRecordFile) + ".lock" || name == std::string(kLockName) + ".lock";
}

}  // namespace quoma::lifecycle
