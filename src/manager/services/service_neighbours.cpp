#include "manager/services/service_neighbours.hpp"

#include <cstdlib>

namespace quoma {

ServiceNeighbours& service_neighbours() {
  static auto* hooks = new ServiceNeighbours{
      []() -> Result<std::filesystem::path> {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return Error("无法确定用户主目录");
        return std::filesystem::path(home) / ".quoma" / "services";
      },
      [](const std::string&, const std::string&) -> Status { return Error("Shell 配置管理器不可用"); },
      [](const std::string&) -> Status { return Error("Shell 配置管理器不可用"); },
      [](const std::string&, const Json&, const std::string&, const Json&) -> Status {
        return Error("服务数据管理器不可用");
      },
  };
  return *hooks;
}

}  // namespace quoma
