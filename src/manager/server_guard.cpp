/*
 * Keeps one process-wide set of callbacks and forwards the managers' questions about running
 * servers to them. Each forwarding function copies the set under the mutex and calls its callback
 * with the mutex released. A callback that is not set answers with success or an empty list, so
 * the caller goes on as if no server ran. The two functions at the end use no callback and work
 * from the records they are given.
 */
#include "manager/server_guard.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.hpp"

namespace quoma {
namespace {

std::mutex guard_mutex;
// Callers hold `guard_mutex`: the static's initialisation is thread-safe by itself, but reading or
// replacing the guard through this reference is not.
ServerGuard& installed() {
  static auto* guard = new ServerGuard();  // leaked: no destructor races a worker at exit
  return *guard;
}

// Returns a copy, so a slow callback blocks nobody here and an install meanwhile affects only
// later calls.
ServerGuard current() {
  std::lock_guard lock(guard_mutex);
  return installed();
}

}  // namespace

void install_server_guard(ServerGuard guard) {
  std::lock_guard lock(guard_mutex);
  installed() = std::move(guard);
}

Result<ServerHold> hold_stopped_record(const std::string& env_id, const ServiceData& stored, const ServiceData& caller) {
  auto guard = current();
  // An empty hold is still a success: callers test the Result, not the pointer inside it.
  if (!guard.hold_record) return ServerHold();
  return guard.hold_record(env_id, stored, caller);
}

Result<ServerHold> hold_stopped_record(const std::string& env_id, const ServiceData& stored) {
  return hold_stopped_record(env_id, stored, stored);
}

Result<ServerHold> hold_stopped_version(ServiceType type, const std::string& version) {
  auto guard = current();
  if (!guard.hold_version) return ServerHold();
  return guard.hold_version(type, version);
}

Result<ServerHold> hold_stopped_environment(const std::string& env_id) {
  auto guard = current();
  if (!guard.hold_environment) return ServerHold();
  return guard.hold_environment(env_id);
}

Status check_record_change(const std::string& env_id, const ServiceData* before, const ServiceData& after) {
  auto guard = current();
  if (!guard.check_change) return {};
  return guard.check_change(env_id, before, after);
}

std::vector<EntryId> others_folders(const std::string& env_id, const ServiceData& record) {
  auto guard = current();
  if (!guard.others_folders) return {};
  return guard.others_folders(env_id, record);
}

Error record_not_stored(const std::string& env_id, const ServiceData& record, const std::filesystem::path& envs) {
  std::error_code ec;
  // An id that fails the name check is never joined to `envs`; it gets the second message.
  if (is_safe_folder_name(env_id) && !std::filesystem::exists(envs / env_id, ec))
    return Error(fmt::format("环境不存在: {}，该服务数据可能已随环境删除", env_id));
  const std::string name = record.name.empty() ? std::string(to_string(record.service_type)) : record.name;
  return Error(fmt::format("服务数据不存在: {} {} (环境 {})，可能已被删除，请刷新后重试", name, record.version, env_id));
}

bool moves_server_files(const ServiceData& before, const ServiceData& after) {
  for (const char* key : {"PGDATA", "NGINX_CONF", "MONGODB_CONFIG"}) {
    const Json* a = metadata_entry(before, key);
    const Json* b = metadata_entry(after, key);
    // The first test catches a key added or removed; past it both pointers are null or both are
    // set, so `*b` is valid whenever `a` is.
    if ((a == nullptr) != (b == nullptr) || (a && *a != *b)) return true;
  }
  return false;
}

}  // namespace quoma
