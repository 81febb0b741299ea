/*
 * Keeps each record's administrator password in the system keychain under an account name built
 * from the environment and record ids. Storing, reading and removing all build that name through
 * the same function, so they reach the same item. Resolving a password tries the keychain first
 * and then the record's metadata.
 */
#include "manager/services/mongodb/mongodb_admin_password.hpp"

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "platform/secret_store.hpp"

namespace quoma {

namespace {

// Escaping "/" keeps an id from adding a separator to the account name, and escaping "%" keeps
// results distinct: "a/b" becomes "a%2Fb", while a literal "a%2Fb" becomes "a%252Fb".
std::string encode_id(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string mongodb_admin_password_account(const std::string& environment_id, const std::string& record_id) {
  return "mongodb-admin/" + encode_id(environment_id) + "/" + encode_id(record_id);
}

Status store_mongodb_admin_password(const std::string& environment_id, const std::string& record_id,
                                    const std::string& password) {
  auto stored = secret_store().set(mongodb_admin_password_account(environment_id, record_id), password);
  if (!stored) return std::move(stored).error().context("无法将 MongoDB 管理员密码保存到系统钥匙串");
  return {};
}

// An error means the keychain could not be read; success with an empty optional means it holds no
// such item.
Result<std::optional<std::string>> read_mongodb_admin_password(const std::string& environment_id,
                                                               const std::string& record_id) {
  auto value = secret_store().get(mongodb_admin_password_account(environment_id, record_id));
  if (!value) return std::move(value).error().context("无法从系统钥匙串读取 MongoDB 管理员密码");
  return std::move(*value);
}

Status remove_mongodb_admin_password(const std::string& environment_id, const std::string& record_id) {
  auto removed = secret_store().remove(mongodb_admin_password_account(environment_id, record_id));
  if (!removed) return std::move(removed).error().context("无法从系统钥匙串删除 MongoDB 管理员密码");
  return {};
}

Result<std::string> resolve_mongodb_admin_password(const std::string& environment_id, const ServiceData& record) {
  auto stored = read_mongodb_admin_password(environment_id, record.id);
  if (stored && stored->has_value()) return std::move(**stored);
  // A keychain failure is only logged at this point, because the metadata may still supply the
  // password.
  if (!stored) log::warn(log_module::kMongodb, "{}", stored.error().full());
  if (const Json* v = metadata_entry(record, "MONGODB_ADMIN_PASSWORD"); v && v->is_string())
    return v->get<std::string>();
  // Keeps the keychain's error as the cause, so a failed read is not reported as a password that
  // was never set.
  if (!stored) return Error(stored.error()).context("未找到管理员密码");
  return Error("未找到管理员密码");
}

}  // namespace quoma
