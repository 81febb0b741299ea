// The offered versions, the installed check and the activation of Node.js: all the
// command line needs, in a file of its own so that the launcher does not link the
// service's install road (downloads, archives, digests).
#include <fmt/format.h>

#include "manager/services/install_folders.hpp"
#include "manager/services/nodejs/nodejs.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma {

const std::vector<NodejsVersion>& NodejsService::get_available_versions() {
  static const std::vector<NodejsVersion> versions{
      {"v14.21.3", true, "2023-02-16"}, {"v16.20.2", true, "2023-08-08"}, {"v18.20.7", true, "2024-10-03"},
      {"v20.19.1", true, "2024-10-03"}, {"v22.14.0", false, "2024-12-03"},
  };
  return versions;
}

bool nodejs_installed(const std::string& version) { return version_installed(ServiceType::Nodejs, version); }

Status activate_nodejs(const std::string& version) {
  if (!nodejs_installed(version)) return Error(fmt::format("Node.js {} 未安装", version));
  auto dir = version_install_folder("nodejs", version);
  if (!dir) return std::move(dir).error();
  return service_neighbours().add_path((*dir / "bin").string());
}

}  // namespace quoma
