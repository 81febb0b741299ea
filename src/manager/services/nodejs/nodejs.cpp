#include "manager/services/nodejs/nodejs.hpp"

#include <fmt/format.h>

#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace fs = std::filesystem;

OrderedJson NodejsService::versions_json() const {
  return dated_versions_json(get_available_versions(), VersionKeys::VersionFirst,
                             [](OrderedJson& item, const NodejsVersion& v) { item["lts"] = v.lts; });
}

ServiceSources NodejsService::builtin_sources() {
  return {
      {
          "https://mirrors.cloud.tencent.com/nodejs-release/{version}/{archive}",
          "https://nodejs.org/dist/{version}/{archive}",
          "https://mirrors.tuna.tsinghua.edu.cn/nodejs-release/{version}/{archive}",
          "https://npmmirror.com/mirrors/node/{version}/{archive}",
      },
      "node-{version}-linux-x64.tar.gz",
      {},
      "https://nodejs.org/dist/{version}/SHASUMS256.txt",
  };
}

ServiceSources NodejsService::sources() const { return resolve_sources("nodejs", builtin_sources()); }

Status NodejsService::install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) {
  auto dir = get_install_path(version);
  if (!dir) return std::move(dir).error();
  // The programs are made executable before the tree moves into place.
  return unpack_standard(task, *dir, stop, [](const fs::path& tree) { return set_executable_permissions(tree); });
}

Status NodejsService::activate_service(const ServiceData& service_data) const {
  return activate_nodejs(service_data.version);
}

Status NodejsService::set_npm_registry(const ServiceData&, const std::string& registry) const {
  return service_neighbours().add_export("NPM_CONFIG_REGISTRY", registry);
}

Status NodejsService::set_npm_config_prefix(const ServiceData&, const std::string& prefix) const {
  return service_neighbours().add_export("NPM_CONFIG_PREFIX", prefix);
}

std::shared_ptr<NodejsService> global_nodejs_service() {
  static auto* instance = new std::shared_ptr<NodejsService>(std::make_shared<NodejsService>());
  return *instance;
}

}  // namespace quoma
