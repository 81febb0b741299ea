#pragma once
// The MongoDB service: its offered versions, the install folder services/mongodb/{version}
// shared by every environment and the data folder envs/{env}/mongodb/{version} of each,
// the installed check, the shell tool's version rule, the download sources of the server
// and of the shell tool, and the install task that puts both into the install folder's
// bin/. Stateless: what it knows lives in the folders and the records' metadata.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/services/installable.hpp"
#include "manager/services/mongodb/mongodb_config.hpp"

namespace quoma {

struct MongodbVersion {
  std::string version;
  std::string date;
};

class MongodbService : public InstallableService {
 public:
  std::string_view type() const override { return "mongodb"; }
  std::string_view display_name() const override { return "MongoDB"; }
  // {"date", "version"} objects, keys in alphabetical order, newest version first.
  OrderedJson versions_json() const override;
  Result<std::filesystem::path> get_install_path(const std::string& version) const override;
  // True when the install folder holds bin/mongod (links followed; any kind of file).
  bool is_installed(const std::string& version) const override;
  Result<DownloadInfo> build_download_info(const std::string& version) const override;
  ServiceSources sources() const override;
  // Unpacks the server archive, puts mongod into bin/ (mode 0755) and keeps the rest
  // of the tree.
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;
  // Fetches and installs the shell tool through the same task; its failure leaves the
  // server installed and comes back as the task's note.
  std::optional<std::string> install_extras(DownloadManager& manager, const DownloadTask& task,
                                            const std::string& version, const StopCheck& stop) override;
  DownloadTexts download_texts() const override;

  static const std::vector<MongodbVersion>& get_available_versions();
  // envs/{environment id}/mongodb/{version}; both ids must be single folder names.
  Result<std::filesystem::path> get_service_data_folder(const std::string& environment_id,
                                                        const std::string& version) const;
  // "2.5.8" for server versions from 7 on, "1.10.6" for 6 and below or an unreadable version.
  static std::string get_mongosh_version_for_mongodb(std::string_view version);
  // The server archive's platform token: "debian12" from 7 on, "ubuntu2204" below (its
  // OpenSSL 3 build runs on Debian 12).
  static std::string server_platform(std::string_view version);
  // Addresses and archive name of the shell tool `shell_version` for server `version`.
  DownloadInfo build_mongosh_download_info(const std::string& version, const std::string& shell_version) const;
  ServiceSources shell_sources() const;

  // Writes mongod.conf's text whole to `config_path` (created, or truncated); the caller
  // has made the folders. Refused values write nothing.
  static Status create_default_config(const std::filesystem::path& config_path, const MongodConfig& config);
  // A new key file of 1008 standard Base64 characters (756 random bytes), no line end. It
  // is created 0600 by this call only (an existing file fails it), then set 0400: at no
  // moment can anyone but the owner read it. A failed write removes the partial file.
  static Status create_keyfile(const std::filesystem::path& path);

  static ServiceSources builtin_sources();
  static ServiceSources builtin_shell_sources();
};

// The major version: the text before the first "." read as an unsigned 32-bit decimal
// ("+" allowed in front); none when it is not such a number.
std::optional<std::uint32_t> mongodb_major_version(std::string_view version);

// GLOBAL_MONGODB_SERVICE.
std::shared_ptr<MongodbService> global_mongodb_service();

}  // namespace quoma
