// The offered versions and the installed check of MongoDB, in a file of their own so that
// the command-line launcher lists them without linking the service's install road.
#include "manager/services/install_folders.hpp"
#include "manager/services/mongodb/mongodb.hpp"

namespace quoma {

const std::vector<MongodbVersion>& MongodbService::get_available_versions() {
  static const std::vector<MongodbVersion> versions = {
      {"8.2.1", "2024-10-01"},
      {"8.0.4", "2024-09-15"},
      {"7.0.15", "2024-08-20"},
      {"6.0.14", "2024-08-01"},
  };
  return versions;
}

bool mongodb_installed(const std::string& version) { return version_installed(ServiceType::Mongodb, version); }

}  // namespace quoma
