/*
 * Works out where a version is installed and what to download from type() and sources() alone, and
 * makes the unpacked programs executable.
 */
#include "manager/services/runtime_service.hpp"

#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace fs = std::filesystem;

Result<fs::path> RuntimeService::get_install_path(const std::string& version) const {
  auto folder = service_neighbours().services_folder();
  if (!folder) return std::move(folder).error();
  // Only composed: the folder may not exist yet.
  return *folder / std::string(type()) / version;
}

Result<DownloadInfo> RuntimeService::build_download_info(const std::string& version) const {
  ServiceSources src = sources();
  DownloadInfo info;
  // Set before the loop, because each address may contain {archive}, which is replaced by this
  // name.
  info.filename = archive_name(src, version, {{"version", version}});
  for (const auto& url : src.urls) info.urls.push_back(fill_template(url, {{"version", version}, {"archive", info.filename}}));
  return info;
}

Status RuntimeService::set_executable_permissions(const fs::path& install_dir) {
  return make_files_executable(install_dir / "bin", install_dir);
}

}  // namespace quoma
