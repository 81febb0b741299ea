#include <cstdlib>

#include "manager/services/ssl.hpp"
#include "platform/linux/trust_store.hpp"

namespace quoma {
namespace {

// Stand-in for the configuration manager's folder lookups: the default data root.
Result<std::string> data_root_folder(const char* name) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Error("无法确定用户主目录");
  return (std::filesystem::path(home) / ".quoma" / name).string();
}

SslSettings default_settings() {
  SslSettings s;
  s.services_folder = [] { return data_root_folder("services"); };
  s.envs_folder = [] { return data_root_folder("envs"); };
  const char* bundle = std::getenv("QUOMA_TRUST_BUNDLE");
  s.trust_bundle = (bundle != nullptr && *bundle != '\0') ? bundle : kSystemTrustBundle;
  return s;
}

}  // namespace

SslService& GLOBAL_SSL_SERVICE() {
  // Leaked on purpose: no static destructor may race a worker at exit.
  static SslService* service = new SslService(default_settings());
  return *service;
}

}  // namespace quoma
