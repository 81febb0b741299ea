// The MongoDB administrator password in a real Secret Service (gnome-keyring under
// dbus-run-session), and the texts when no session bus is there.
#include <gtest/gtest.h>

#include <mutex>

#include "core/log.hpp"
#include "core/process.hpp"
#include "manager/services/mongodb/mongodb_admin_password.hpp"
#include "platform/secret_store.hpp"
#include "support/session_keyring.hpp"

namespace quoma {
namespace {

// Every log record written while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::attach([this](const log::Record& r) {
      std::scoped_lock lock(mutex_);
      text_ += r.message + "\n";
    });
  }
  ~LogCapture() { log::detach_all(); }
  std::string text() {
    std::scoped_lock lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

ServiceData record(const std::string& id, Json metadata = nullptr) {
  ServiceData r;
  r.id = id;
  r.service_type = ServiceType::Mongodb;
  r.version = "8.2.1";
  if (!metadata.is_null()) r.metadata = std::move(metadata);
  return r;
}

std::string lookup_with_secret_tool(const std::string& account) {
  ProcessOptions options;
  options.argv = {"secret-tool", "lookup", "account", account};
  auto out = run_process(options);
  if (!out || !out->success()) return "<none>";
  std::string text = out->out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(MongodbKeychain, StoreReplaceReadAndMissingInARealKeyring) {
  test::SessionKeyring keyring;
  ASSERT_FALSE(keyring.address().empty()) << keyring.error();
  set_secret_store(make_libsecret_store());
  LogCapture logs;
  const std::string first = "first \"pw\" 密码", second = "second-pw";

  auto missing = resolve_mongodb_admin_password("env-1", record("rec-1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "未找到管理员密码");

  ASSERT_TRUE(store_mongodb_admin_password("env-1", "rec-1", first));
  EXPECT_EQ(read_mongodb_admin_password("env-1", "rec-1").value(), first);
  ASSERT_TRUE(store_mongodb_admin_password("env-1", "rec-1", second));
  EXPECT_EQ(read_mongodb_admin_password("env-1", "rec-1").value(), second);
  // The keyring itself holds the one item, replaced.
  EXPECT_EQ(lookup_with_secret_tool("mongodb-admin/env-1/rec-1"), second);
  // The item wins over the record's metadata; other records have none of their own.
  EXPECT_EQ(resolve_mongodb_admin_password("env-1", record("rec-1", Json{{"MONGODB_ADMIN_PASSWORD", "meta"}})).value(),
            second);
  EXPECT_EQ(read_mongodb_admin_password("env-1", "rec-2").value(), std::nullopt);
  EXPECT_EQ(read_mongodb_admin_password("env-2", "rec-1").value(), std::nullopt);

  ASSERT_TRUE(remove_mongodb_admin_password("env-1", "rec-1"));
  EXPECT_EQ(read_mongodb_admin_password("env-1", "rec-1").value(), std::nullopt);
  const std::string logged = logs.text();
  EXPECT_EQ(logged.find(first), std::string::npos) << logged;
  EXPECT_EQ(logged.find(second), std::string::npos) << logged;
  set_secret_store(nullptr);
}

TEST(MongodbKeychain, NoSessionBusGivesTheTextsAndFallsBackToMetadata) {
  test::TempDir dir;
  test::forget_secret_service();
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  set_secret_store(make_libsecret_store());

  auto stored = store_mongodb_admin_password("env-1", "rec-1", "pw");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "无法将 MongoDB 管理员密码保存到系统钥匙串");
  EXPECT_NE(stored.error().full().find("写入钥匙串失败"), std::string::npos) << stored.error().full();
  EXPECT_FALSE(read_mongodb_admin_password("env-1", "rec-1"));

  auto missing = resolve_mongodb_admin_password("env-1", record("rec-1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "未找到管理员密码");
  EXPECT_EQ(resolve_mongodb_admin_password("env-1", record("rec-1", Json{{"MONGODB_ADMIN_PASSWORD", "meta"}})).value(),
            "meta");
  // Nothing was written anywhere else instead.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  test::forget_secret_service();
  set_secret_store(nullptr);
}

}  // namespace
}  // namespace quoma
