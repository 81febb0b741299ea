#include <libsecret/secret.h>

#include <mutex>

#include "platform/secret_store.hpp"

namespace quoma {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.quoma.Secret",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

Error take_error(GError* err, const char* what) {
  std::string text = std::string(what) + ": " + (err && err->message ? err->message : "未知错误");
  if (err) g_error_free(err);
  return Error(text);
}

class LibsecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& account) override {
    GError* err = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &err, "account", account.c_str(),
                                               nullptr);
    if (err) return take_error(err, "读取钥匙串失败");
    if (!value) return std::optional<std::string>();
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  Status set(const std::string& account, const std::string& secret) override {
    GError* err = nullptr;
    std::string label = "Quoma: " + account;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), nullptr, &err, "account",
                                             account.c_str(), nullptr);
    if (err || !ok) return take_error(err, "写入钥匙串失败");
    return {};
  }

  Status remove(const std::string& account) override {
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "account", account.c_str(), nullptr);
    if (err) return take_error(err, "删除钥匙串条目失败");
    return {};
  }
};

struct StoreSlot {
  std::mutex mutex;
  std::shared_ptr<SecretStore> store;
};

StoreSlot& slot() {
  static auto* s = new StoreSlot;
  return *s;
}

}  // namespace

std::shared_ptr<SecretStore> make_libsecret_store() { return std::make_shared<LibsecretStore>(); }

SecretStore& secret_store() {
  auto& s = slot();
  std::scoped_lock lock(s.mutex);
  if (!s.store) s.store = make_libsecret_store();
  return *s.store;
}

void set_secret_store(std::shared_ptr<SecretStore> store) {
  auto& s = slot();
  std::scoped_lock lock(s.mutex);
  s.store = std::move(store);
}

}  // namespace quoma
