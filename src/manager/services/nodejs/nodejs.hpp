#pragma once
// The Node.js runtime: its offered versions, install folders services/nodejs/{version},
// download sources, install task, activation and the npm settings. Stateless: what it
// knows lives in the install folders and the service data records.

#include <memory>
#include <string>

#include "manager/services/runtime_service.hpp"
#include "manager/services/version_list.hpp"
#include "types/records.hpp"

namespace quoma {

struct NodejsVersion {
  std::string version;
  bool lts = false;
  std::string date;
};

class NodejsService : public RuntimeService {
 public:
  std::string_view type() const override { return "nodejs"; }
  std::string_view display_name() const override { return "Node.js"; }
  OrderedJson versions_json() const override;
  ServiceSources sources() const override;
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;

  static const std::vector<NodejsVersion>& get_available_versions();
  static ServiceSources builtin_sources();
  // Puts the version's bin folder on the managed search path.
  Status activate_service(const ServiceData& service_data) const;
};

// What the command line asks of Node.js, without the service's install road
// (nodejs_catalogue.cpp): bin/node of the version is there; its bin folder goes on the
// managed search path, refused when it is not installed.
bool nodejs_installed(const std::string& version);
Status activate_nodejs(const std::string& version);

// The process-wide instance.
std::shared_ptr<NodejsService> global_nodejs_service();

}  // namespace quoma
