#pragma once
// The system keychain: small secrets (passwords of service metadata, the assistant's
// access key) kept outside every file of ours. The Linux store speaks to the Secret
// Service over D-Bus; when none is reachable every call fails. There is deliberately no
// plain-file fall-back.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // None when nothing is stored under `account`.
  virtual Result<std::optional<std::string>> get(const std::string& account) = 0;
  virtual Status set(const std::string& account, const std::string& secret) = 0;
  // Removing an absent secret succeeds.
  virtual Status remove(const std::string& account) = 0;
};

// Refuses a secret the store cannot keep whole: one holding a NUL, where libsecret's C
// strings would end it. The system store's `set` checks it; callers may check first.
Status check_secret_text(std::string_view secret);

// The process-wide store (libsecret unless replaced, e.g. by tests).
SecretStore& secret_store();
void set_secret_store(std::shared_ptr<SecretStore> store);

std::shared_ptr<SecretStore> make_libsecret_store();

}  // namespace quoma
