#pragma once
// A service installed from one archive a version into services/{type}/{version}, with its
// programs in bin/ (Node.js, Python, PostgreSQL): the folder, the installed check and the
// download addresses are the same for every such service.

#include <filesystem>
#include <string>
#include <string_view>

#include "manager/services/installable.hpp"

namespace quoma {

class RuntimeService : public InstallableService {
 public:
  Result<std::filesystem::path> get_install_path(const std::string& version) const override;
  // The sources' archive name and addresses with {version} and {archive} filled in.
  Result<DownloadInfo> build_download_info(const std::string& version) const override;
  // Mode 755 for the regular files directly in install_dir/bin.
  static Status set_executable_permissions(const std::filesystem::path& install_dir);
};

}  // namespace quoma
