#include "manager/services/service_neighbours.hpp"

#include "manager/app_config_manager.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {

namespace {

template <class F>
Status with_shell(F&& f) {
  auto handle = ShellManager::global();
  if (!handle) return std::move(handle).error();
  auto guard = (*handle)->lock();
  if (!guard) return std::move(guard).error();
  return f(**guard);
}

}  // namespace

ServiceNeighbours& service_neighbours() {
  static auto* hooks = new ServiceNeighbours{
      []() -> Result<std::filesystem::path> {
        auto folder = current_services_folder();
        if (!folder) return std::move(folder).error();
        return std::filesystem::path(*folder);
      },
      [](const std::string& name, const std::string& value) {
        return with_shell([&](ShellManager& shell) { return shell.add_export(name, value); });
      },
      [](const std::string& path) { return with_shell([&](ShellManager& shell) { return shell.add_path(path); }); },
      // Joins ENV_SERV_DATA_MANAGER when that manager is built.
      [](const std::string&, const ServiceData&, const std::string&, const Json&) -> Status {
        return Error("服务数据管理器不可用");
      },
  };
  return *hooks;
}

}  // namespace quoma
