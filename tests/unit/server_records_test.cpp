// The lifecycle's record rules without a server: the record as stored decides (looked up
// by environment and record id, of the command's type), nothing makes a record's folder,
// a place is made only for a server type, and a folder of the user's files is never
// taken for a server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>

#include "manager/services/folder_rules.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_guard_rules.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/blocked_threads.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "types/enums.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServerRecords : public ::testing::Test {
 protected:
  test::TempDir root;
  test::ScopedEnv home_env{"HOME", (root / "home").string()};
  ServiceNeighbours saved = service_neighbours();
  const fs::path envs = root / "envs";
  const fs::path folder = envs / "e1" / "postgresql" / "15.6";

  void SetUp() override {
    fs::create_directories(root / "home");
    service_neighbours().envs_folder = [this]() -> Result<fs::path> { return envs; };
    service_neighbours().services_folder = [this]() -> Result<fs::path> { return root / "services"; };
  }
  void TearDown() override { service_neighbours() = saved; }

  static ServiceData pg(const std::string& id, Json metadata = nullptr) {
    ServiceData r;
    r.id = id;
    r.name = "PostgreSQL";
    r.service_type = ServiceType::Postgresql;
    r.version = "15.6";
    r.created_at = r.updated_at = "t";
    if (!metadata.is_null()) r.metadata = std::move(metadata);
    return r;
  }
  void store(const ServiceData& r) {
    fs::create_directories(folder);
    test::write_file(folder / "service.json", to_file_text(r));
  }
};

TEST_F(ServerRecords, TheStoredRecordIsLookedUpByEnvironmentAndId) {
  const auto message = [&](const std::string& env, const ServiceData& caller, ServiceType type) {
    auto found = lifecycle::stored_record(env, caller, type);
    return found ? std::string("stored") : found.error().message();
  };
  EXPECT_EQ(message("e1", pg("r1"), ServiceType::Postgresql), "环境不存在: e1，该服务数据可能已随环境删除");
  fs::create_directories(envs / "e1");
  EXPECT_EQ(message("e1", pg("r1"), ServiceType::Postgresql),
            "服务数据不存在: PostgreSQL 15.6 (环境 e1)，可能已被删除，请刷新后重试");
  store(pg("r1", Json{{"PGDATA", "/stored"}}));
  EXPECT_EQ(message("e1", pg("r2"), ServiceType::Postgresql),
            "服务数据不存在: PostgreSQL 15.6 (环境 e1)，可能已被删除，请刷新后重试")
      << "another record's file at the folder is not the caller's";
  EXPECT_EQ(message("e1", pg("r1"), ServiceType::Mysql), "服务类型不符: 该操作只适用于 MySQL，收到的服务数据是 postgresql");
  test::write_file(folder / "service.json", "{ damaged");
  EXPECT_EQ(message("e1", pg("r1"), ServiceType::Postgresql),
            "服务数据不存在: PostgreSQL 15.6 (环境 e1)，可能已被删除，请刷新后重试");
  store(pg("r1", Json{{"PGDATA", "/stored"}}));
  auto found = lifecycle::stored_record("e1", pg("r1", Json{{"PGDATA", "/the page's"}}), ServiceType::Postgresql);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->metadata, (Json{{"PGDATA", "/stored"}})) << "the store's copy, not the caller's";
}

// The identity rule is found when the place is made: a type without a server is refused
// there, and no later look-up of a place's rule can miss.
TEST_F(ServerRecords, APlaceIsMadeOnlyForATypeWithAServer) {
  for (ServiceType type : all_service_types()) {
    auto place = lifecycle::ServerPlace::of(type, {root / "services", folder});
    ASSERT_EQ(place.ok(), lifecycle::server_rule(type) != nullptr) << to_string(type);
    if (place) {
      EXPECT_EQ(place->type(), type);
      EXPECT_EQ(place->rule().type, type);
    }
  }
  EXPECT_FALSE(lifecycle::ServerPlace::of(ServiceType::Nodejs, {root / "services", folder}).ok());
}

TEST_F(ServerRecords, NoLockMakesARecordsFolder) {
  EXPECT_FALSE(lifecycle::lock_record(folder, 1s).ok());
  EXPECT_FALSE(lifecycle::lock_stored("e1", pg("r1"), ServiceType::Postgresql, 1s).ok());
  EXPECT_FALSE(fs::exists(envs)) << "nothing made for a record that is not stored";
  auto hold = lifecycle::hold_stopped("e1", pg("r1"), pg("r1"));
  EXPECT_TRUE(hold.ok()) << "a record without a folder has never run";
  EXPECT_FALSE(fs::exists(envs));
}

// A start waiting on the lock while a delete removes the record, as delete||start races:
// once it holds the lock it reads the store again, refuses, and makes nothing.
TEST_F(ServerRecords, AWaiterWhoseRecordWentMeanwhileIsRefused) {
  store(pg("r1"));
  auto deleter = lifecycle::lock_record(folder, 1s);
  ASSERT_TRUE(deleter.ok()) << deleter.error().full();
  std::atomic<pid_t> waiting{0};
  auto waiter = std::async(std::launch::async, [&waiting] {
    waiting = ::gettid();
    auto held = lifecycle::lock_stored("e1", pg("r1"), ServiceType::Postgresql, 30s);
    return held ? std::string("held") : held.error().message();
  });
  // Its pause between tries: it has met the lock the delete holds.
  EXPECT_TRUE(test::eventually([&] { return waiting != 0 && test::thread_pauses(waiting); }))
      << "the waiter never waited for the lock";
  // Whether the waiter meets the folder or its lock, it must not get past the delete.
  EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
  fs::remove_all(folder);
  { auto release = std::move(*deleter); }
  const std::string said = waiter.get();
  EXPECT_NE(said.find("不存在"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(folder)) << "the waiter brought the folder back";
}

TEST_F(ServerRecords, AFolderForAServerIsMissingEmptyOrTheRecordsOwn) {
  const fs::path user = root / "user files";
  fs::create_directories(user / "photos");
  test::write_file(user / "notes.txt", "mine");
  fs::create_directories(root / "empty");
  test::write_file(root / "a file", "x");
  struct Case {
    fs::path chosen;
    bool ours;
    std::string refusal;  // start of the message; empty: taken
  };
  const std::string home = (root / "home").string();
  const Case cases[] = {
      {root / "missing" / "deeper", false, ""},
      {root / "empty", false, ""},
      {user, true, ""},
      {user, false, "数据目录不为空: \"" + user.string() + "\"，其中的文件不是该服务的数据"},
      {root / "a file", false, "数据目录不是文件夹: "},
      {root / "a file", true, "数据目录不是文件夹: "},
      {"relative/data", false, "数据目录必须是绝对路径: \"relative/data\""},
      {"/", false, "数据目录不能是 \"/\"：它包含服务的记录目录或用户主目录"},
      {folder, false, "数据目录不能是"},
      {envs, true, "数据目录不能是"},
      {home, false, "数据目录不能是 \"" + home + "\"：它包含服务的记录目录或用户主目录"},
      {home + "/", false, "数据目录不能是"},
      {root / "home" / "a" / "..", false, "数据目录不能是"},
      {root / "home" / "projects" / "db", false, ""},
      {folder / "data", false, ""},
  };
  for (const auto& c : cases) {
    Status st = lifecycle::check_folder_choice("数据目录", c.chosen, folder, c.ours);
    if (c.refusal.empty()) {
      EXPECT_TRUE(st.ok()) << c.chosen << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.ok()) << c.chosen;
      EXPECT_EQ(st.error().message().rfind(c.refusal, 0), 0u) << st.error().message();
    }
  }
  EXPECT_EQ(test::read_file(user / "notes.txt"), "mine");
}

}  // namespace
}  // namespace quoma
