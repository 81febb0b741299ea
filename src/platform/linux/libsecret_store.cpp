/*
 * Keeps secrets by account name in the desktop keyring, through libsecret loaded at run time. Each
 * store operation first gets the function table from libsecret(), then makes a blocking call and
 * turns a GError into an Error. The rest of the program reaches the store through one
 * mutex-guarded slot, filled on first use unless set_secret_store filled it before.
 */
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <mutex>
#include <optional>

#include "platform/secret_store.hpp"

namespace quoma {
namespace {

// libsecret, and with it GIO, gcrypt and a dozen more libraries, is loaded on the first
// secret asked for rather than at start: most launches, the command line's above all,
// never touch one, and binding those libraries was most of a short command's run time.
// The header gives the types; the few functions are looked up once and never unloaded.
struct LibsecretApi {
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&g_error_free) free_error = nullptr;
};

// Either `api` is set and `failure` is empty, or `api` is empty and `failure` says why.
struct LoadedLibsecret {
  std::optional<LibsecretApi> api;
  std::string failure;
};

template <typename F>
bool look_up(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));  // g_error_free comes from libsecret's GLib
  return out != nullptr;
}

// dlerror reports the latest failure and clears it, so this must follow the failed dlopen or dlsym
// with no other dl call between.
std::string load_failure() {
  const char* text = ::dlerror();
  return std::string("无法加载 libsecret: ") + (text ? text : "未知错误");
}

LoadedLibsecret load_libsecret() {
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, rather than at a
  // later call.
  void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return {std::nullopt, load_failure()};
  LibsecretApi api;
  if (look_up(handle, "secret_password_lookup_sync", api.lookup) &&
      look_up(handle, "secret_password_store_sync", api.store) &&
      look_up(handle, "secret_password_clear_sync", api.clear) &&
      look_up(handle, "secret_password_free", api.free_password) && look_up(handle, "g_error_free", api.free_error)) {
    return {api, {}};
  }
  // The && chain stops at the first name not found, so the error text is about that one.
  return {std::nullopt, load_failure()};
}

Result<LibsecretApi> libsecret(const char* what) {
  // Loaded once per process, even with several threads asking. A failure is kept too: later calls
  // return the same reason behind their own `what`.
  static const LoadedLibsecret loaded = load_libsecret();
  if (!loaded.api) return Error(std::string(what) + ": " + loaded.failure);
  return *loaded.api;
}

// Without a flag to ignore it, the schema name takes part in matching: changing it or "account"
// would leave stored items unfound. The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.quoma.Secret",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of `err`, which may be null when a call fails without giving a reason.
Error take_error(const LibsecretApi& api, GError* err, const char* what) {
  std::string text = std::string(what) + ": " + (err && err->message ? err->message : "未知错误");
  if (err) api.free_error(err);
  return Error(text);
}

class LibsecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& account) override {
    constexpr const char* what = "读取钥匙串失败";
    auto api = libsecret(what);
    if (!api) return std::move(api).error();
    GError* err = nullptr;
    gchar* value = api->lookup(schema(), nullptr, &err, "account", account.c_str(), nullptr);
    // A null value means either failure or no such item, so the error is checked first; no item is
    // a success holding an empty optional.
    if (err) return take_error(*api, err, what);
    if (!value) return std::optional<std::string>();
    std::string out(value);
    api->free_password(value);
    return std::optional<std::string>(std::move(out));
  }

  Status set(const std::string& account, const std::string& secret) override {
    constexpr const char* what = "写入钥匙串失败";
    // The C calls stop at the first null character: "ab\0cd" would be stored as "ab". Both texts
    // are checked before the library is loaded.
    if (auto refused = check_secret_text(secret); !refused) return refused;
    if (account.find('\0') != std::string::npos) return Error(std::string(what) + ": 条目名称不能包含空字符");
    auto api = libsecret(what);
    if (!api) return std::move(api).error();
    GError* err = nullptr;
    std::string label = "Quoma: " + account;
    gboolean ok = api->store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &err,
                             "account", account.c_str(), nullptr);
    if (err || !ok) return take_error(*api, err, what);
    return {};
  }

  Status remove(const std::string& account) override {
    constexpr const char* what = "删除钥匙串条目失败";
    auto api = libsecret(what);
    if (!api) return std::move(api).error();
    GError* err = nullptr;
    // The result is ignored because it is also false when nothing matched; removing an absent
    // account succeeds.
    api->clear(schema(), nullptr, &err, "account", account.c_str(), nullptr);
    if (err) return take_error(*api, err, what);
    return {};
  }
};

struct StoreSlot {
  std::mutex mutex;
  std::shared_ptr<SecretStore> store;
};

// Never deleted, so the slot still exists while other static objects are destroyed at exit.
StoreSlot& slot() {
  static auto* s = new StoreSlot;
  return *s;
}

}  // namespace

Status check_secret_text(std::string_view secret) {
  if (secret.find('\0') != std::string_view::npos) return Error("密钥不能包含空字符");
  return {};
}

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
  // Setting null empties the slot, and the next secret_store() call builds a libsecret store
  // again.
  s.store = std::move(store);
}

}  // namespace quoma
