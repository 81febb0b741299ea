#include "manager/services/root_needs.hpp"

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "manager/services/mysql/mysql_socket.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma::root_needs {

namespace fs = std::filesystem;

namespace {

constexpr std::array<ServiceType, 5> kServerTypes = {ServiceType::Mysql, ServiceType::Mariadb, ServiceType::Postgresql,
                                                     ServiceType::Mongodb, ServiceType::Nginx};

// An id as long as the page's: a UUID and "env".
constexpr std::string_view kPageLikeId = "00000000-0000-0000-0000-000000000000env";
static_assert(kPageLikeId.size() == kPageEnvironmentIdLength);

std::string type_folder(ServiceType type) { return std::string(to_string(type)); }

// The plain folders in `dir` (links and files passed over), by name.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->symlink_status(kind).type() == fs::file_type::directory) out.push_back(it->path().filename().string());
  }
  return out;
}

}  // namespace

root_limits::ServerPaths server_paths(ServiceType type, const fs::path& root, const fs::path& install,
                                      const std::optional<fs::path>& record) {
  root_limits::ServerPaths paths;
  paths.root = root;
  paths.install = install;
  paths.record = record;
  switch (type) {
    case ServiceType::Mysql:
    case ServiceType::Mariadb: {
      // The server's socket and the initialisation's temporary one, both in the runtime
      // folder: their length does not depend on the data root.
      if (!record) break;
      for (auto use : {mysql_socket::Use::Server, mysql_socket::Use::Initialisation})
        paths.sockets.push_back(mysql_socket::expected(to_string(type), *record, use));
      paths.socket_advice = fmt::format("套接字放在运行目录 {} 中，请将环境变量 XDG_RUNTIME_DIR 设为更短的目录",
                                        quoted_file(paths.sockets.front().parent_path()));
      break;
    }
    case ServiceType::Postgresql: {
      // initdb finds its programs through their links: the folder they lead to counts too.
      // The server's socket needs no room: it is left out when too long (TCP only).
      std::error_code ec;
      const fs::path real = fs::weakly_canonical(install, ec);
      if (!ec && real != install) paths.install_resolved = real;
      if (record) paths.data = *record / "data";
      break;
    }
    // MongoDB's server keeps its socket in /tmp, Nginx has none of ours.
    default: break;
  }
  return paths;
}

fs::path current_root() {
  auto services = service_neighbours().services_folder();
  return services ? services->parent_path() : fs::path();
}

Status check_download(ServiceType type, const std::string& version) {
  if (auto st = check_folder_name(version, "版本"); !st) return st;
  auto services = service_neighbours().services_folder();
  if (!services) return std::move(services).error();
  // The envs folder beside it: the data root is one.
  const fs::path root = services->parent_path();
  const fs::path record = root / "envs" / std::string(kPageLikeId) / type_folder(type) / version;
  auto paths = server_paths(type, root, *services / type_folder(type) / version, record);
  paths.note = fmt::format("（路径中的 {} 代表新建的环境的 ID，页面新建的环境 ID 都是这个长度）", kPageLikeId);
  return root_limits::check(type, paths, root_limits::Use::Initialise);
}

Status check_move(const fs::path& old_root, const fs::path& new_root) {
  for (ServiceType type : kServerTypes) {
    const std::string folder = type_folder(type);
    for (const auto& version : folder_names(old_root / "services" / folder)) {
      auto paths = server_paths(type, new_root, new_root / "services" / folder / version, std::nullopt);
      if (auto st = root_limits::check(type, paths, root_limits::Use::Initialise); !st) return st;
    }
  }
  for (const auto& env : folder_names(old_root / "envs")) {
    for (ServiceType type : kServerTypes) {
      const std::string folder = type_folder(type);
      for (const auto& version : folder_names(old_root / "envs" / env / folder)) {
        auto paths = server_paths(type, new_root, new_root / "services" / folder / version,
                                  new_root / "envs" / env / folder / version);
        if (auto st = root_limits::check(type, paths, root_limits::Use::Initialise); !st) return st;
      }
    }
  }
  return {};
}

}  // namespace quoma::root_needs
