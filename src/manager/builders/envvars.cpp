/*
 * Derives a service's variables from its install folder by joining paths, without looking at the
 * disk, and turns metadata values into export text.
 */
#include "manager/builders/envvars.hpp"

#include "core/utf8.hpp"

namespace quoma {
namespace fs = std::filesystem;

std::map<std::string, std::string> EnvVarBuilder::build_env_vars_for_service(ServiceType type,
                                                                             const fs::path& install) {
  auto text = [](const fs::path& p) { return to_utf8_lossy(p.string()); };
  switch (type) {
    case ServiceType::Nginx:
      return {{"NGINX_HOME", text(install)},
              {"NGINX_CONF", text(install / "conf" / "nginx.conf")},
              {"NGINX_LOG", text(install / "logs")}};
    case ServiceType::Nodejs:
      return {{"NODE_PATH", text(install)}, {"NPM_CONFIG_PREFIX", text(install / "global")}};
    case ServiceType::Python: return {{"PYTHONPATH", text(install / "lib")}};
    default: return {};
  }
}

std::string metadata_value_text(const Json& value) {
  // Returned before the trimming below, so quotes that belong to a string's own content are kept.
  if (value.is_string()) return value.get<std::string>();
  // An indent of -1 gives one line: 8080 becomes 8080 and [1, 2] becomes [1,2]. The replace
  // handler substitutes invalid UTF-8, where the default handler would throw.
  std::string out = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::size_t first = out.find_first_not_of('"');
  if (first == std::string::npos) return {};
  std::size_t last = out.find_last_not_of('"');
  return out.substr(first, last - first + 1);
}

}  // namespace quoma
