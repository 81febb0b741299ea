#include "manager/services/server_guard_rules.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "manager/services/folder_owners.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_lookup.hpp"
#include "manager/services/server_registry.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma::lifecycle {

namespace {

Error running_error(const RunningServer& server) {
  return Error(fmt::format("{} 正在运行 (pid {})，请先停止该服务", server.name, server.pid));
}

// The locks of several records, all held while none of their servers runs.
Result<ServerHold> hold_all(const std::vector<ServerRecord>& records) {
  auto held = std::make_shared<std::vector<ServerHold>>();
  for (const auto& r : records) {
    auto hold = hold_stopped(r.env_id, r.record, r.record);
    if (!hold) return std::move(hold).error();
    held->push_back(std::move(*hold));
  }
  return ServerHold(held);
}

Result<ServerHold> hold_records(const std::string& only_env, std::optional<ServiceType> only_type,
                                const std::string& only_version) {
  auto envs = service_neighbours().envs_folder();
  if (!envs) return std::move(envs).error();
  return hold_all(server_records(*envs, only_env, only_type, only_version));
}

}  // namespace

Result<ServerHold> hold_stopped(const std::string& env_id, const ServiceData& stored, const ServiceData& caller,
                                std::chrono::milliseconds wait) {
  if (!registration_of(stored.service_type)) return ServerHold();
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

void install_guard() {
  ServerGuard guard;
  guard.hold_record = [](const std::string& env_id, const ServiceData& stored, const ServiceData& caller) {
    return hold_stopped(env_id, stored, caller);
  };
  guard.check_change = [](const std::string& env_id, const ServiceData* before, const ServiceData& after) -> Status {
    auto registered = registration_of(after.service_type);
    if (!registered) return {};
    // Another record's folder is named as such, whatever else the folder's rules say of it.
    if (auto st = check_folders_owned(env_id, before, after); !st) return st;
    if (registered->check_change) return registered->check_change(env_id, before, after);
    return {};
  };
  guard.others_folders = [](const std::string& env_id, const ServiceData& record) {
    return folders_of_others(env_id, record);
  };
  guard.hold_version = [](ServiceType type, const std::string& version) -> Result<ServerHold> {
    if (!registration_of(type)) return ServerHold();
    return hold_records("", type, version);
  };
  guard.hold_environment = [](const std::string& env_id) -> Result<ServerHold> {
    return hold_records(env_id, std::nullopt, "");
  };
  install_server_guard(std::move(guard));
}

}  // namespace quoma::lifecycle
