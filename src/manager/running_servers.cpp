#include "manager/running_servers.hpp"

#include <sys/types.h>

#include <array>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/read_file.hpp"
#include "manager/record_files.hpp"
#include "manager/services/server_lookup.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

struct ServerKind {
  ServiceType type;
  std::string_view display;
};

constexpr std::array<ServerKind, 5> kServerKinds = {{
    {ServiceType::Mysql, "MySQL"},
    {ServiceType::Mariadb, "MariaDB"},
    {ServiceType::Postgresql, "PostgreSQL"},
    {ServiceType::Mongodb, "MongoDB"},
    {ServiceType::Nginx, "Nginx"},
}};

// The record's running server, by the lifecycle's own identity of it: the record's pid
// file checked against its folder or configuration argument, never a port or a name; or
// what a killed server of the record left, which still uses its files.
std::optional<pid_t> running_pid(const std::string& env_id, const ServiceData& record) {
  auto found = lifecycle::running_or_left(env_id, record);
  if (!found || !found->has_value()) return std::nullopt;
  return (*found)->pid;
}

std::string environment_name(const fs::path& env_folder) {
  if (auto text = read_text_file(env_folder / "environment.json")) {
    if (auto env = file_read(*text, std::type_identity<Environment>{}); env && !env->name.empty()) return env->name;
  }
  return env_folder.filename().string();
}

// The stored record when it reads, else one made from the folder's names: a server can
// run from a record folder whose service.json was never written.
ServiceData record_of(const fs::path& folder, const ServerKind& kind) {
  if (auto place = read_record_place(folder / "service.json", ServiceData{});
      place.record && place.record->service_type == kind.type)
    return std::move(*place.record);
  ServiceData record;
  record.name = std::string(kind.display);
  record.service_type = kind.type;
  record.version = folder.filename().string();
  return record;
}

// Folders and links to folders: an environment or record folder kept elsewhere behind a
// link still has its server here.
std::vector<fs::path> record_folders_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory(ec)) out.push_back(entry.path());
  }
  return out;
}

}  // namespace

std::vector<std::string> running_servers_under(const fs::path& root) {
  std::vector<std::string> running;
  std::set<pid_t> seen;  // two links to one folder name its server once
  for (const auto& env : record_folders_in(root / "envs")) {
    const std::string env_id = env.filename().string();
    for (const auto& kind : kServerKinds) {
      for (const auto& folder : record_folders_in(env / std::string(to_string(kind.type)))) {
        ServiceData record = record_of(folder, kind);
        record.version = folder.filename().string();  // the folder the status looks at
        auto pid = running_pid(env_id, record);
        if (!pid || !seen.insert(*pid).second) continue;
        log::info(log_module::kAppConfig, "{} {} 正在运行 (环境 {})", kind.display, record.version, env_id);
        running.push_back(fmt::format("{} {} (环境 {})", kind.display, record.version, environment_name(env)));
      }
    }
  }
  return running;
}

}  // namespace quoma
