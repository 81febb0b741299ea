#pragma once
// The inventory of installed versions: folders {services}/{type}/{version} under the
// data root that hold the type's program (install_folders.hpp); size and delete take any
// version folder, so what an unfinished install left can still be removed. Stateless: every call reads the file system afresh. The configuration
// lock is taken only to read the services folder, never while listing, measuring or
// removing. The certificate authority's folder (services/ssl/…) holds its private key
// and is no installed version: it is never listed and never deleted here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "types/enums.hpp"
#include "types/response.hpp"

namespace quoma {

class ServiceManager {
 public:
  // Where the services folder comes from; the global manager asks the configuration.
  using FolderSource = std::function<Result<std::string>()>;

  explicit ServiceManager(FolderSource services_folder);

  // SERVICE_MANAGER: created on first use, never destroyed; creation cannot fail.
  static std::shared_ptr<ServiceManager> global();

  Result<ServiceResult> get_all_installed_services() const;
  Result<ServiceResult> get_service_size(ServiceType type, const std::string& version) const;
  Result<ServiceResult> delete_service(ServiceType type, const std::string& version) const;

  // Apparent bytes of a file, or of everything below a folder, links followed; a
  // folder reached again through a link (same device and inode) counts once, so a
  // cycle of links ends. Missing paths, dangling links and special files count 0.
  static Result<std::uint64_t> get_folder_size(const std::filesystem::path& path);
  static std::string_view service_type_to_string(ServiceType type) { return to_string(type); }

 private:
  FolderSource services_folder_;
};

// "1023 B", "1.50 KB", … "1024.00 TB".
std::string format_size(std::uint64_t bytes);

// Start-up: creates SERVICE_MANAGER; a failure is logged and returned (callers ignore it).
Status initialize_service_manager();

}  // namespace quoma
