// The administrator password's keychain item, over an in-memory store: naming, the
// fall-back to the record's metadata and the failure texts. The real Secret Service is in
// tests/integration/mongodb_keychain_test.cpp.
#include <gtest/gtest.h>

#include "manager/services/mongodb/mongodb_admin_password.hpp"
#include "manager_fixture.hpp"

namespace quoma {
namespace {

// Puts a fresh in-memory store behind the password functions for each test. The test keeps its own
// pointer, so it can count items or set broken while the functions use the same store.
class AdminPassword : public ::testing::Test {
 protected:
  std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
  void SetUp() override { set_secret_store(store); }
  void TearDown() override { set_secret_store(nullptr); }

  static ServiceData record(const std::string& id, Json metadata = nullptr) {
    ServiceData r;
    r.id = id;
    r.service_type = ServiceType::Mongodb;
    r.version = "8.2.1";
    // A null argument leaves the optional metadata unset, which is a different case from an empty
    // object; the resolve table has a row for each.
    if (!metadata.is_null()) r.metadata = std::move(metadata);
    return r;
  }
};

TEST_F(AdminPassword, OneItemPerRecordWhateverTheIdsHold) {
  EXPECT_EQ(mongodb_admin_password_account("env", "rec"), "mongodb-admin/env/rec");
  // "a/b" + "c" and "a" + "b/c" must not meet in one item.
  EXPECT_NE(mongodb_admin_password_account("a/b", "c"), mongodb_admin_password_account("a", "b/c"));
  // The escape sign must be escaped as well: if just "/" became "%2F", the ids "a%2Fb" and "a/b"
  // would share one item.
  EXPECT_NE(mongodb_admin_password_account("a%2Fb", "c"), mongodb_admin_password_account("a/b", "c"));
}

TEST_F(AdminPassword, StoreReplaceReadAndRemove) {
  // A missing item is a successful read that holds nullopt, not an error.
  EXPECT_EQ(read_mongodb_admin_password("e", "r").value(), std::nullopt);
  ASSERT_TRUE(store_mongodb_admin_password("e", "r", "first"));
  ASSERT_TRUE(store_mongodb_admin_password("e", "r", "second"));
  EXPECT_EQ(read_mongodb_admin_password("e", "r").value(), "second");
  EXPECT_EQ(store->items.size(), 1u);
  EXPECT_EQ(read_mongodb_admin_password("e", "other").value(), std::nullopt);
  ASSERT_TRUE(remove_mongodb_admin_password("e", "r"));
  // Removing an item that is already gone succeeds too, so the removal can be repeated.
  ASSERT_TRUE(remove_mongodb_admin_password("e", "r"));
  EXPECT_EQ(read_mongodb_admin_password("e", "r").value(), std::nullopt);
}

TEST_F(AdminPassword, ResolveTakesTheItemThenTheMetadataString) {
  struct Case {
    const char* name;
    std::optional<std::string> item;
    Json metadata;
    std::optional<std::string> expected;
  };
  // The number 1234 is not turned into text: metadata that is not a string counts as no password.
  const Case cases[] = {
      {"item wins", "from-keychain", Json{{"MONGODB_ADMIN_PASSWORD", "from-metadata"}}, "from-keychain"},
      {"metadata string", std::nullopt, Json{{"MONGODB_ADMIN_PASSWORD", "from-metadata"}}, "from-metadata"},
      {"metadata number", std::nullopt, Json{{"MONGODB_ADMIN_PASSWORD", 1234}}, std::nullopt},
      {"no metadata", std::nullopt, nullptr, std::nullopt},
      {"empty metadata", std::nullopt, Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Drops the item of the row before, which would otherwise win over this row's metadata.
    store->items.clear();
    if (c.item) {
      ASSERT_TRUE(store_mongodb_admin_password("e", "r", *c.item));
    }
    auto got = resolve_mongodb_admin_password("e", record("r", c.metadata));
    if (c.expected) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), "未找到管理员密码") << c.name;
    }
  }
}

TEST_F(AdminPassword, AnUnreachableStoreFailsStoringAndCountsAsNoItemWhenReading) {
  store->broken = true;
  auto stored = store_mongodb_admin_password("e", "r", "pw");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "无法将 MongoDB 管理员密码保存到系统钥匙串");
  // The failed read does not end the look-up; the metadata is still tried and gives "m".
  EXPECT_EQ(resolve_mongodb_admin_password("e", record("r", Json{{"MONGODB_ADMIN_PASSWORD", "m"}})).value(), "m");
  auto missing = resolve_mongodb_admin_password("e", record("r"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "未找到管理员密码");
  // message() is the same as when no password was stored; only full() carries the store's own
  // error, so the cause is not lost.
  EXPECT_NE(missing.error().full().find("Secret Service unreachable"), std::string::npos);
}

}  // namespace
}  // namespace quoma
