#pragma once
// Python runtimes: the offered versions, install folders services/python/{version}, the
// download sources (standalone builds that unpack into a python/ top folder), the
// in-process unpacking and the two pip settings. Stateless.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/services/runtime_service.hpp"
#include "manager/services/version_list.hpp"
#include "types/records.hpp"

namespace quoma {

using PythonVersion = DatedVersion;

class PythonService : public RuntimeService {
 public:
  std::string_view type() const override { return "python"; }
  std::string_view display_name() const override { return "Python"; }
  OrderedJson versions_json() const override;
  ServiceSources sources() const override;
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;
  DownloadTexts download_texts() const override;

  static const std::vector<PythonVersion>& get_available_versions();
  static ServiceSources builtin_sources();
  // Unpacks the archive (chosen by its extension) into the version's folder, makes the
  // programs executable and deletes the archive.
  Status extract_and_install(const std::string& version, const std::filesystem::path& archive,
                             const StopCheck& stop = {}) const;
};

// Where an archive entry lands below the install folder: the first component dropped,
// entries with fewer than two components, absolute names and ".." steps skipped.
std::optional<std::filesystem::path> python_entry_path(std::string_view name);

// The process-wide instance.
std::shared_ptr<PythonService> global_python_service();

}  // namespace quoma
