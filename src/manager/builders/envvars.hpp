#pragma once
// The environment variables that activating a service exports, per service type, built
// from the version's install folder. A record's metadata entry of the same name replaces
// the built value (metadata_value_text).

#include <filesystem>
#include <map>
#include <string>

#include "types/enums.hpp"
#include "types/serde.hpp"

namespace quoma {

class EnvVarBuilder {
 public:
  // nginx: NGINX_HOME, NGINX_CONF, NGINX_LOG; nodejs: NODE_PATH, NPM_CONFIG_PREFIX;
  // python: PYTHONPATH; every other type: none.
  static std::map<std::string, std::string> build_env_vars_for_service(
      ServiceType type, const std::filesystem::path& install_folder);
};

// A metadata value as an exported value: a string unchanged; anything else as its compact
// JSON text with leading and trailing double quotes removed (1 -> "1", true -> "true").
std::string metadata_value_text(const Json& value);

}  // namespace quoma
