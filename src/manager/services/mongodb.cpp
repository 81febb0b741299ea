/*
 * Offers the MongoDB versions from a fixed table and tells from the disk whether a given version
 * is installed.
 */
#include "manager/services/mongodb.hpp"

#include <filesystem>

#include "core/paths.hpp"
#include "manager/services/service_neighbours.hpp"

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

bool MongodbService::is_installed(const std::string& version) const {
  if (!is_safe_folder_name(version)) return false;
  auto folder = service_neighbours().services_folder();
  if (!folder) return false;
  // With an error code, exists reports a folder it cannot look into as false instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(*folder / "mongodb" / version / "bin" / "mongod", ec);
}

std::shared_ptr<MongodbService> global_mongodb_service() {
  // Never deleted, so the service stays usable while other statics are destroyed.
  static auto* instance = new std::shared_ptr<MongodbService>(std::make_shared<MongodbService>());
  return *instance;
}

}  // namespace quoma
