#include <cstdlib>

#include "manager/app_config_manager.hpp"
#include "manager/services/ssl/ssl.hpp"
#include "platform/linux/trust_store.hpp"

namespace quoma {
namespace {

SslSettings default_settings() {
  SslSettings s;
  s.services_folder = current_services_folder;
  s.envs_folder = current_envs_folder;
  // Tests point the installed check at a bundle of their own.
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
