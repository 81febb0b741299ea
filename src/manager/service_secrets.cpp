/*
 * Keeps a record's database passwords in the system's secret store instead of its file. On the way
 * out, the passwords are split from the metadata and the file text gets only the names of their
 * keys. On the way in, those names are read from the text and `restore` puts the values back into
 * the record. Each password is stored under the account name derived from its key.
 */
#include "manager/service_secrets.hpp"

#include <algorithm>
#include <array>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "manager/builders/envvars.hpp"
#include "platform/secret_store.hpp"
#include "types/record_json.hpp"

namespace quoma {

namespace {

constexpr std::string_view kMarker = "secretKeys";
constexpr std::array<std::string_view, 3> kPasswordKeys = {"MONGODB_ADMIN_PASSWORD", "MYSQL_ROOT_PASSWORD",
                                                           "MARIADB_ROOT_PASSWORD"};

}  // namespace

std::span<const std::string_view> password_metadata_keys() { return kPasswordKeys; }

// Works on a copy, so the caller's record keeps its passwords. Metadata with MYSQL_ROOT_PASSWORD
// and one other key yields a stripped record with the other key alone and a map with one password.
PasswordSplit split_passwords(const ServiceData& record) {
  PasswordSplit out{record, {}};
  if (!out.stripped.metadata || !out.stripped.metadata->is_object()) return out;
  Json& map = *out.stripped.metadata;
  for (auto key : kPasswordKeys) {
    auto it = map.find(std::string(key));
    if (it == map.end()) continue;
    // A null value is no password: its stored item goes, nothing is kept.
    if (!it->is_null()) out.passwords.emplace(key, metadata_value_text(*it));
    map.erase(it);
  }
  return out;
}

std::string service_file_text(const ServiceData& stripped, const std::vector<std::string>& secret_keys) {
  std::string text = to_file_text(stripped);
  // The list is spliced in as text, which needs the closing newline and brace: those two
  // characters are cut, the list is appended as the last member, and the brace is put back.
  if (secret_keys.empty() || !text.ends_with("\n}")) return text;
  text.resize(text.size() - 2);
  text += ",\n  \"";
  text += kMarker;
  text += "\": [";
  for (std::size_t i = 0; i < secret_keys.size(); ++i) {
    text += (i == 0 ? "\n    " : ",\n    ") + Json(secret_keys[i]).dump();
  }
  text += "\n  ]\n}";
  return text;
}

std::vector<std::string> secret_keys_in_file(std::string_view text) {
  std::vector<std::string> keys;
  // A quick way out before parsing. The marker may also occur inside some value, so the parsed
  // document is still asked for the key.
  if (text.find(kMarker) == std::string_view::npos) return keys;
  // With exceptions off, malformed text gives a discarded value, which is no object and so yields
  // no keys.
  Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return keys;
  auto it = doc.find(std::string(kMarker));
  if (it == doc.end() || !it->is_array()) return keys;
  for (const auto& key : *it) {
    if (!key.is_string()) continue;
    auto name = key.get<std::string>();
    // Only the known keys: a hand-edited file cannot make us read other items.
    if (std::find(kPasswordKeys.begin(), kPasswordKeys.end(), name) != kPasswordKeys.end()) {
      keys.push_back(std::move(name));
    }
  }
  return keys;
}

// Writes come before removals, and the first failure stops the rest without undoing what was done.
// With A and B in `previous` and only A in `passwords`, A is set and B removed.
Status ServiceSecrets::sync(const std::map<std::string, std::string>& passwords,
                            const std::vector<std::string>& previous) const {
  for (const auto& [key, value] : passwords) {
    if (auto ok = secret_store().set(account(key), value); !ok) {
      return std::move(ok).error().context("无法将密码 " + key + " 保存到系统钥匙串");
    }
  }
  for (const auto& key : previous) {
    if (passwords.contains(key)) continue;
    if (auto ok = secret_store().remove(account(key)); !ok) {
      return std::move(ok).error().context("无法从系统钥匙串删除密码 " + key);
    }
  }
  return {};
}

// One unreadable password does not stop the others: its key is dropped from the record with a
// warning. A password the store does not have leaves the record as it was.
void ServiceSecrets::restore(const std::vector<std::string>& keys, ServiceData& record) const {
  for (const auto& key : keys) {
    auto value = secret_store().get(account(key));
    if (!value) {
      log::warn(log_module::kEnvServData, "读取钥匙串中的密码 {} 失败: {}", key, value.error().full());
      if (record.metadata && record.metadata->is_object()) record.metadata->erase(key);
      continue;
    }
    if (!value->has_value()) continue;
    if (!record.metadata || !record.metadata->is_object()) record.metadata = Json::object();
    (*record.metadata)[key] = **value;
  }
}

// Stops at the first failure, so items later in `keys` are still stored.
Status ServiceSecrets::remove(const std::vector<std::string>& keys) const {
  for (const auto& key : keys) {
    if (auto ok = secret_store().remove(account(key)); !ok) {
      return std::move(ok).error().context("无法从系统钥匙串删除密码 " + key);
    }
  }
  return {};
}

}  // namespace quoma
