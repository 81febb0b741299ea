/*
 * Fills one process-wide table of hooks, and each hook runs the same path: obtain a global manager
 * or folder, lock the manager where there is one, make a single call, and hand back the first
 * error met on the way. The shell hooks share with_shell_manager for this, while the service-data
 * hooks spell it out. No hook keeps state between calls, and a lock lasts only for the one call it
 * protects.
 */
#include "manager/services/service_neighbours.hpp"

#include "manager/app_config_manager.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {

namespace {

// `f` runs while `guard` is alive, so the shell manager stays locked until its Status has been
// built. If the manager or its lock can't be had, `f` is not run.
template <class F>
Status with_shell_manager(F&& f) {
  auto handle = ShellManager::global();
  if (!handle) return std::move(handle).error();
  auto guard = (*handle)->lock();
  if (!guard) return std::move(guard).error();
  return f(**guard);
}

}  // namespace

ServiceNeighbours& service_neighbours() {
  // Allocated once, on the first call, and never deleted, so the reference stays valid even while
  // other statics are being destroyed at exit. It is mutable: a replaced hook is what later
  // callers get.
  static auto* hooks = new ServiceNeighbours{
      []() -> Result<std::filesystem::path> {
        auto folder = current_services_folder();
        if (!folder) return std::move(folder).error();
        return std::filesystem::path(*folder);
      },
      [](const std::string& name, const std::string& value) {
        return with_shell_manager([&](ShellManager& shell) { return shell.add_export(name, value); });
      },
      [](const std::string& path) { return with_shell_manager([&](ShellManager& shell) { return shell.add_path(path); }); },
      [](const std::string& env_id, const ServiceData& record, const std::string& key, const Json& value) -> Status {
        auto handle = EnvServDataManager::global();
        if (!handle) return std::move(handle).error();
        auto guard = (*handle)->lock();
        if (!guard) return std::move(guard).error();
        // `record` is const here, so the manager works on a local copy and nothing it does to that
        // object reaches the caller.
        ServiceData copy = record;
        auto saved = (*guard)->set_metadata(env_id, copy, key, value);
        if (!saved) return std::move(saved).error();
        // Two layers can fail: the Result when the call itself fails, and the reply's `success`
        // flag when it was answered with a refusal. Both become an Error.
        if (!saved->success) return Error(saved->message);
        return {};
      },
      []() -> Result<std::filesystem::path> {
        auto folder = current_envs_folder();
        if (!folder) return std::move(folder).error();
        return std::filesystem::path(*folder);
      },
      [](const std::string& env_id, const ServiceData& caller) -> Result<ServiceData> {
        auto handle = EnvServDataManager::global();
        if (!handle) return std::move(handle).error();
        auto guard = (*handle)->lock();
        if (!guard) return std::move(guard).error();
        return (*guard)->stored_record(env_id, caller);
      },
      [](const std::string& env_id, const ServiceData& record, const std::string& name,
         const std::string& value) -> Status {
        auto handle = EnvServDataManager::global();
        if (!handle) return std::move(handle).error();
        auto guard = (*handle)->lock();
        if (!guard) return std::move(guard).error();
        auto saved = (*guard)->set_exported_metadata(env_id, record, name, value);
        if (!saved) return std::move(saved).error();
        if (!saved->success) return Error(saved->message);
        return {};
      },
  };
  return *hooks;
}

}  // namespace quoma
