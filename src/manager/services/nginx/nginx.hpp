#pragma once
// The Nginx service: its offered versions, install folders services/nginx/{version}, the
// source download and the build from source (install task), and the run control of one
// service record's server. Stateless: what it knows lives in the install folders, the
// records' NGINX_CONF and nginx's own pid files and process titles.
//
// Files: nginx_install.cpp (versions, sources, install), nginx_run.cpp (start, stop,
// reload, status, the record's server), nginx_settings.cpp (the record's configuration
// file and its text); nginx_build.* (the build from source), nginx_conf.* (what run
// control reads from a configuration). No initialisation (a configuration is the user's
// own file) and no client.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/services/installable.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/version_list.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace quoma {

struct NginxVersion {
  std::string version;
  bool stable = true;
  std::string date;
};

// An operation's answer (start, the configuration read): a refusal (missing program or
// configuration) is a record with success false, not an error.
struct NginxReply {
  bool success = false;
  std::string message;
  OrderedJson data;  // start: {"configPath": …}; the read: {"content": …}; null on a refusal
  std::string note = {};  // start: what its reply adds (the leftovers it ended)
};

class NginxService : public FolderInstallable {
 public:
  std::string_view type() const override { return "nginx"; }
  std::string_view display_name() const override { return "Nginx"; }
  OrderedJson versions_json() const override;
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
  // envs/{env}/nginx/{version}, which also holds the start log, and runs with
  // `-p <install>/ -c <conf>`. A start waits for nginx's own starter to exit, then for its
  // daemon to become the master (a daemon that dies fails the start with the lines this
  // start added to its error log). Stop is SIGTERM through run control and answers the
  // note to add when it had to kill; restart is a reload: the configuration tested (-t),
  // then SIGHUP.
  Result<NginxReply> start_service(const std::string& environment_id, const ServiceData& record) const;
  Result<std::string> stop_service(const std::string& environment_id, const ServiceData& record) const;
  Status restart_service(const std::string& environment_id, const ServiceData& record) const;
  // Never fails: "unknown" without NGINX_CONF or a usable version.
  ServiceStatus get_service_status(const std::string& environment_id, const ServiceData& record) const;
  // Where the record's server lives, for its identity rule (server_identity.hpp): its
  // configuration, the pid file that names, and the record's folder it works in.
  Result<lifecycle::ServerPlace> server_place(const std::string& environment_id, const ServiceData& record) const;

  // The text of the stored record's configuration file (the caller's copy while it is not
  // stored); a record without NGINX_CONF, an unreadable file or one that is not UTF-8 is
  // refused.
  static NginxReply get_config(const std::string& environment_id, const ServiceData& record);

 private:
  // The start itself, on the record as stored (start_service logs its failure).
  Result<NginxReply> start_stored(const std::string& environment_id, const ServiceData& caller) const;
};

// NGINX_CONF when it holds a string.
std::optional<std::string> nginx_conf_of(const ServiceData& record);

// The process-wide instance.
std::shared_ptr<NginxService> global_nginx_service();

}  // namespace quoma
