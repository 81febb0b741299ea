#include "manager/running_servers.hpp"

#include <array>
#include <functional>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/read_file.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/nginx/nginx_service.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// Whether the record's server runs, by the service's own status.
using RunningCheck = std::function<bool(const std::string& env_id, const ServiceData& record)>;

bool reports_running(const Json& data) {
  return data.is_object() && data.contains("isRunning") && data["isRunning"] == true;
}

template <class R>
bool running_by(const Result<R>& status) {
  return status && status->success && reports_running(status->data);
}

struct ServerKind {
  ServiceType type;
  std::string_view display;
  RunningCheck running;
};

const std::array<ServerKind, 5>& server_kinds() {
  static const std::array<ServerKind, 5> kinds = {{
      {ServiceType::Mysql, "MySQL",
       [](const std::string& env, const ServiceData& r) { return running_by(global_mysql_service()->get_service_status(env, r)); }},
      {ServiceType::Mariadb, "MariaDB",
       [](const std::string& env, const ServiceData& r) { return running_by(global_mariadb_service()->get_service_status(env, r)); }},
      {ServiceType::Postgresql, "PostgreSQL",
       [](const std::string& env, const ServiceData& r) { return running_by(global_postgresql_service()->get_service_status(env, r)); }},
      {ServiceType::Mongodb, "MongoDB",
       [](const std::string& env, const ServiceData& r) { return running_by(global_mongodb_service()->get_service_status(env, r)); }},
      {ServiceType::Nginx, "Nginx",
       [](const std::string&, const ServiceData& r) {
         return global_nginx_service()->get_service_status(r) == ServiceStatus::Running;
       }},
  }};
  return kinds;
}

std::string environment_name(const fs::path& env_folder) {
  if (auto text = read_whole_file(env_folder / "environment.json")) {
    if (auto env = file_read(*text, std::type_identity<Environment>{}); env && !env->name.empty()) return env->name;
  }
  return env_folder.filename().string();
}

// The stored record when it reads, else one made from the folder's names: a server can
// run from a record folder whose service.json was never written.
ServiceData record_of(const fs::path& folder, const ServerKind& kind) {
  if (auto text = read_whole_file(folder / "service.json")) {
    if (auto record = file_read(*text, std::type_identity<ServiceData>{}); record && record->service_type == kind.type)
      return std::move(*record);
  }
  ServiceData record;
  record.name = std::string(kind.display);
  record.service_type = kind.type;
  record.version = folder.filename().string();
  return record;
}

std::vector<fs::path> record_folders_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) out.push_back(entry.path());
  }
  return out;
}

}  // namespace

std::vector<std::string> running_servers_under(const fs::path& root) {
  std::vector<std::string> running;
  for (const auto& env : record_folders_in(root / "envs")) {
    const std::string env_id = env.filename().string();
    for (const auto& kind : server_kinds()) {
      for (const auto& folder : record_folders_in(env / std::string(to_string(kind.type)))) {
        ServiceData record = record_of(folder, kind);
        record.version = folder.filename().string();  // the folder the status looks at
        if (!kind.running(env_id, record)) continue;
        log::info(log_module::kAppConfig, "{} {} 正在运行 (环境 {})", kind.display, record.version, env_id);
        running.push_back(fmt::format("{} {} (环境 {})", kind.display, record.version, environment_name(env)));
      }
    }
  }
  return running;
}

}  // namespace quoma
