// The assistant's access key, kept in the system keychain for the page, which never puts
// it in web-view storage.

#include "commands/keychain_commands.hpp"

#include "core/log.hpp"
#include "platform/secret_store.hpp"

namespace quoma {
namespace {

// The account name under which both commands find the entry; changing it would leave a key stored
// earlier out of reach.
constexpr const char* kAccount = "ai-api-key";

Reply get_ai_api_key(const CallContext&, const Args&) {
  auto key = secret_store().get(kAccount);
  if (!key) {
    log::warn("keychain", "读取 AI 密钥失败: {}", key.error().full());
    return Reply::value(CommandResponse::fail("读取 AI 密钥失败: " + key.error().message()));
  }
  // A store without a key is a success with apiKey null, which lets the page tell "none saved"
  // from a failed read.
  Json data{{"apiKey", key->has_value() ? Json(**key) : Json()}};
  return Reply::value(CommandResponse::ok("读取 AI 密钥成功", std::move(data)));
}

// Saves the key, or removes the stored one when apiKey is missing or empty. A given text must pass
// check_secret_text before the store is touched, so a refused key leaves the old entry in place.
Reply set_ai_api_key(const CallContext&, const Args& args) {
  auto key = args.opt<std::string>("apiKey");
  Status done = key ? check_secret_text(*key) : Status{};
  if (done.ok()) done = key && !key->empty() ? secret_store().set(kAccount, *key) : secret_store().remove(kAccount);
  if (!done.ok()) {
    // The log gets the full error, the page only its outermost message.
    log::warn("keychain", "保存 AI 密钥失败: {}", done.error().full());
    return Reply::value(CommandResponse::fail("保存 AI 密钥失败: " + done.error().message()));
  }
  log::info("keychain", "AI 密钥已{}", key && !key->empty() ? "保存" : "删除");
  return Reply::value(CommandResponse::ok("保存 AI 密钥成功"));
}

}  // namespace

void register_keychain_commands(CommandTable& table) {
  table.add({"get_ai_api_key", CommandMode::Task, {}, get_ai_api_key});
  table.add({"set_ai_api_key", CommandMode::Task, {opt<std::string>("apiKey")}, set_ai_api_key});
}

}  // namespace quoma
