/*
 * Maps a service type and version to its folder below the services folder, and counts the version
 * as installed when that type's program exists there.
 */
#include "manager/services/install_folders.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace fs = std::filesystem;

Result<fs::path> version_install_folder(std::string_view type, const std::string& version) {
  // Checked before the version becomes part of a path, so it can name only a folder directly below
  // the type's.
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto folder = service_neighbours().services_folder();
  if (!folder) return std::move(folder).error();
  return *folder / std::string(type) / version;
}

bool holds_installed_program(ServiceType type, const fs::path& folder) {
  const std::string_view program = installed_program(type);
  if (program.empty()) return false;
  std::error_code ec;
  return fs::exists(folder / fs::path(program), ec);
}

bool version_installed(ServiceType type, const std::string& version) {
  auto dir = version_install_folder(to_string(type), version);
  // A refused version name or an unavailable services folder reads as not installed.
  return dir && holds_installed_program(type, *dir);
}

}  // namespace quoma
