#include "manager/server_guard.hpp"

#include <mutex>

namespace quoma {
namespace {

std::mutex guard_mutex;
ServerGuard& installed() {
  static auto* guard = new ServerGuard();  // leaked: no destructor races a worker at exit
  return *guard;
}

ServerGuard current() {
  std::lock_guard lock(guard_mutex);
  return installed();
}

const Json* entry(const ServiceData& record, const char* key) {
  if (!record.metadata || !record.metadata->is_object()) return nullptr;
  auto it = record.metadata->find(key);
  return it == record.metadata->end() ? nullptr : &*it;
}

}  // namespace

void install_server_guard(ServerGuard guard) {
  std::lock_guard lock(guard_mutex);
  installed() = std::move(guard);
}

Result<ServerHold> hold_stopped_record(const std::string& env_id, const ServiceData& record) {
  auto guard = current();
  if (!guard.hold_record) return ServerHold();
  return guard.hold_record(env_id, record);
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

bool moves_server_files(const ServiceData& before, const ServiceData& after) {
  for (const char* key : {"PGDATA", "NGINX_CONF", "MONGODB_CONFIG"}) {
    const Json* a = entry(before, key);
    const Json* b = entry(after, key);
    if ((a == nullptr) != (b == nullptr) || (a && *a != *b)) return true;
  }
  return false;
}

}  // namespace quoma
