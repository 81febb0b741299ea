#pragma once
// The metadata map a new service data record starts with, per service type; for Nginx
// also the environment's default nginx.conf, written once and never overwritten.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "manager/manager_hooks.hpp"
#include "types/records.hpp"

namespace quoma {

class MetadataBuilder {
 public:
  explicit MetadataBuilder(ManagerHooks hooks = default_manager_hooks()) : hooks_(std::move(hooks)) {}

  // Reads the record's type, name and version. For Nginx it creates
  // envs/<env>/nginx/<version>/nginx.conf unless it exists (holding the configuration
  // lock meanwhile) and answers its absolute path as NGINX_CONF. The environment id and
  // the version are checked as folder names before anything is created.
  Result<Metadata> build_default_metadata(const std::string& env_id, const ServiceData& record) const;

 private:
  Result<Metadata> nginx_metadata(const std::string& env_id, const ServiceData& record) const;
  ManagerHooks hooks_;
};

// The default nginx.conf: mime.types from the version's install folder, and the pid and
// error log files in the environment's own data folder, so that servers of two
// environments never share them.
std::string default_nginx_conf(const std::filesystem::path& install_folder,
                               const std::filesystem::path& data_folder);

// A path as an nginx configuration file takes it: in double quotes, '"' and '\' escaped.
std::string nginx_quoted(const std::string& path);

}  // namespace quoma
