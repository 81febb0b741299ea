#pragma once
// The MongoDB service: its built-in versions and install folders services/mongodb/{version}.
// Only what the command line reads so far; downloads, run control and the database
// operations join here.

#include <memory>
#include <string>
#include <vector>

namespace quoma {

struct MongodbVersion {
  std::string version;
  std::string date;
};

class MongodbService {
 public:
  static const std::vector<MongodbVersion>& get_available_versions();
  // bin/mongod inside the version's install folder; never fails.
  bool is_installed(const std::string& version) const;
};

// GLOBAL_MONGODB_SERVICE.
std::shared_ptr<MongodbService> global_mongodb_service();

}  // namespace quoma
