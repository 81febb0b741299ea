#pragma once
// The Nginx service: its offered versions, install folders services/nginx/{version}, the
// source download and the build from source (install task), and the run control of one
// service record's server. Stateless: what it knows lives in the install folders, the
// records' NGINX_CONF and nginx's own pid files and process titles.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/services/installable.hpp"
#include "manager/services/version_list.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace quoma {

struct NginxVersion {
  std::string version;
  bool stable = true;
  std::string date;
};

// The start operation's answer: a refusal (missing program or configuration) is a
// record with success false, not an error.
struct NginxStartReply {
  bool success = false;
  std::string message;
  OrderedJson data;  // {"configPath": …} on success, null otherwise
};

class NginxService : public InstallableService {
 public:
  std::string_view type() const override { return "nginx"; }
  std::string_view display_name() const override { return "Nginx"; }
  OrderedJson versions_json() const override;
  Result<std::filesystem::path> get_install_path(const std::string& version) const override;
  // Installed when sbin/nginx exists (links followed).
  bool is_installed(const std::string& version) const override;
  // Also refuses, before anything is downloaded, an install folder nginx cannot run from.
  Result<DownloadInfo> build_download_info(const std::string& version) const override;
  ServiceSources sources() const override;
  // Builds the sources (nothing of the install folder built in) in a scratch tree that
  // replaces the install folder once complete (the archive goes with the old folder).
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;

  static const std::vector<NginxVersion>& get_available_versions();
  static ServiceSources builtin_sources();
  // Mode 0755 for the programs in <install>/sbin.
  static Status set_executable_permissions(const std::filesystem::path& install_dir);

  // Run control of one record; its server starts and works in the record's folder
  // envs/{env}/nginx/{version}, which also holds the start log. Stop answers the note to
  // add when it had to kill; restart is a reload.
  Result<NginxStartReply> start_service(const std::string& environment_id, const ServiceData& record) const;
  Result<std::string> stop_service(const std::string& environment_id, const ServiceData& record) const;
  Status restart_service(const std::string& environment_id, const ServiceData& record) const;
  // Never fails: "unknown" without NGINX_CONF or a usable version.
  ServiceStatus get_service_status(const std::string& environment_id, const ServiceData& record) const;
  // The record's master (or what its killed master left running).
  Result<std::optional<pid_t>> running_server(const std::string& environment_id, const ServiceData& record) const;
};

// NGINX_CONF when it holds a string.
std::optional<std::string> nginx_conf_of(const ServiceData& record);

// GLOBAL_NGINX_SERVICE.
std::shared_ptr<NginxService> global_nginx_service();

}  // namespace quoma
