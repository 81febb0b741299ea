/*
 * Finds the one program folder of a service version under the data root, or none for types without
 * one. The folder need not exist: a missing one is returned as the plain joined path.
 */
#include "manager/builders/envpaths.hpp"

#include <optional>

#include "core/utf8.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

std::optional<const char*> program_folder(ServiceType type) {
  switch (type) {
    case ServiceType::Mongodb:
    case ServiceType::Mariadb:
    case ServiceType::Mysql:
    case ServiceType::Postgresql:
    case ServiceType::Nodejs:
    case ServiceType::Python: return "bin";
    case ServiceType::Nginx: return "sbin";
    default: return std::nullopt;
  }
}

}  // namespace

Result<std::vector<std::string>> EnvPathBuilder::build_paths(const ServiceData& record, const ManagerHooks& hooks) {
  std::vector<std::string> out;
  auto sub = program_folder(record.service_type);
  if (!sub) return out;
  auto done = hooks.with_folders([&](const DataRootFolders& folders) -> Status {
    fs::path folder = folders.services / to_string(record.service_type) / record.version / *sub;
    if (exists_on_disk(folder)) {
      // Links are resolved where possible. If that fails, the error is dropped and the unresolved
      // path is used, so build_paths itself fails only through the hooks.
      std::error_code ec;
      fs::path canonical = fs::canonical(folder, ec);
      if (!ec) folder = std::move(canonical);
    }
    out.push_back(to_utf8_lossy(folder.string()));
    return {};
  });
  if (!done) return std::move(done).error();
  return out;
}

}  // namespace quoma
