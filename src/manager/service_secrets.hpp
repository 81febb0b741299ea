#pragma once
// Password values of service metadata (MONGODB_ADMIN_PASSWORD, MYSQL_ROOT_PASSWORD,
// MARIADB_ROOT_PASSWORD) kept in the secret store instead of service.json.
//
// service.json then names the keys whose values the store keeps, under the top-level key
// "secretKeys" (record readers skip it), so that records without passwords never reach
// the store: listing and saving them works where no Secret Service runs.
// Items are named "service-data/<env id>/<type>/<folder>/<KEY>", <folder> being the
// name of the record's data folder.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "types/records.hpp"

namespace quoma {

std::span<const std::string_view> password_metadata_keys();

struct PasswordSplit {
  ServiceData stripped;                          // the record without the password keys
  std::map<std::string, std::string> passwords;  // key -> value text
};
PasswordSplit split_passwords(const ServiceData& record);

// service.json's text: the file form of `stripped`, plus "secretKeys" when not empty.
std::string service_file_text(const ServiceData& stripped, const std::vector<std::string>& secret_keys);
// The keys a service.json text names as kept in the store; none when it names none.
std::vector<std::string> secret_keys_in_file(std::string_view text);

class ServiceSecrets {
 public:
  explicit ServiceSecrets(std::string prefix) : prefix_(std::move(prefix)) {}
  // Stores each password (replacing older items) and removes the items of `previous`
  // keys that are no longer present. Touches the store only when there is something to do.
  Status sync(const std::map<std::string, std::string>& passwords, const std::vector<std::string>& previous) const;
  // Puts the stored values of `keys` back into the record's metadata. A key whose item
  // cannot be read is left out and logged; a missing item leaves the file's value.
  void restore(const std::vector<std::string>& keys, ServiceData& record) const;
  Status remove(const std::vector<std::string>& keys) const;

 private:
  std::string account(const std::string& key) const { return prefix_ + "/" + key; }
  std::string prefix_;
};

}  // namespace quoma
