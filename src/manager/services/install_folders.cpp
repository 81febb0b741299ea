#include "manager/services/install_folders.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace fs = std::filesystem;

Result<fs::path> version_install_folder(std::string_view type, const std::string& version) {
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto folder = service_neighbours().services_folder();
  if (!folder) return std::move(folder).error();
  return *folder / std::string(type) / version;
}

bool program_installed(std::string_view type, const std::string& version, std::string_view program) {
  auto dir = version_install_folder(type, version);
  if (!dir) return false;
  std::error_code ec;
  return fs::exists(*dir / "bin" / std::string(program), ec);
}

}  // namespace quoma
