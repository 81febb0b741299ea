// Service data records over a data root, profiles and secret store of the test's own:
// creation, listing, passwords kept out of service.json, set_metadata, custom records
// kept apart, activation and deactivation, refused folder names and the command replies.
#include "manager/env_serv_data_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/env_serv_data_commands.hpp"
#include "core/log.hpp"
#include "manager/record_files.hpp"
#include "manager_fixture.hpp"
#include "support/blocked_threads.hpp"
#include "support/eventually.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// Gives each test a manager built on the fixture's hooks, an existing environment e1, and helpers
// to make records and list them. Tests that need more environments create their folders
// themselves, because a save into a missing one is refused.
class ServiceRecords : public test::ManagerFixture {
 protected:
  // Both times are set to one fixed moment, so a later change of updated_at shows as a difference
  // from created_at. Without a sort argument the record carries no number and is listed after the
  // numbered ones.
  static ServiceData record(std::string id, ServiceType type, std::string version,
                            std::optional<std::int32_t> sort = std::nullopt) {
    ServiceData r;
    r.id = std::move(id);
    r.name = "Svc";
    r.service_type = type;
    r.version = std::move(version);
    r.sort = sort;
    r.created_at = r.updated_at = "2026-01-01T00:00:00Z";
    return r;
  }
  // A failed listing is reported as a test failure and then gives an empty vector, so callers can
  // loop over the result without checking it again.
  std::vector<ServiceData> list(const std::string& env = "e1") {
    auto l = manager.get_environment_all_service_datas(env);
    EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error().full());
    return l.ok() ? *l : std::vector<ServiceData>{};
  }
  // The name is fixed, which is why the messages expected below read "Svc v20" and the like.
  CreateServiceDataRequest request(std::string id, ServiceType type, std::string version) {
    return {std::move(id), "Svc", type, std::move(version)};
  }
  // The fixture's hooks exist only after SetUp; the manager is rebuilt there.
  EnvServDataManager manager{ManagerHooks{}};
  void SetUp() override {
    // The base runs first because hooks and folders, used in the next lines, are prepared by it.
    ManagerFixture::SetUp();
    manager = EnvServDataManager(hooks);
    fs::create_directories(folders.envs / "e1");  // the environment, as the page makes it first
  }
};

TEST_F(ServiceRecords, CreationNumbersSortAndFillsTheDefaults) {
  struct Case {
    std::vector<std::optional<std::int32_t>> existing;
    std::int32_t next;
  };
  // The next number is the highest existing one plus 1, with unnumbered records ignored: 1, 5 and
  // none give 6. With no number at all it is 1. A lone -3 gives -2, so the highest is not raised
  // to zero first.
  const Case cases[] = {{{1, 5, std::nullopt}, 6}, {{}, 1}, {{std::nullopt}, 1}, {{-3}, -2}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own environment, so numbers from one case cannot raise the next.
    const std::string env = "env" + std::to_string(n++);
    fs::create_directories(folders.envs / env);
    int i = 0;
    for (auto sort : c.existing) {
      // The versions differ because a type and version within an environment is one place, and a
      // place holds one record.
      ASSERT_TRUE(manager.save_service_data(env, record("r" + std::to_string(i), ServiceType::Mysql,
                                                        "v" + std::to_string(i), sort)).ok());
      ++i;
    }
    auto made = manager.create_service_data(env, request("new", ServiceType::Mariadb, "10.11"));
    ASSERT_TRUE(made.ok()) << made.error().full();
    EXPECT_EQ(made->sort, c.next) << env;
    EXPECT_EQ(made->status, ServiceDataStatus::Inactive);
    EXPECT_EQ(made->created_at, made->updated_at);
    EXPECT_EQ(made->metadata, Json::object());
    // The empty metadata must be written as an empty object, not left out of the file.
    const std::string file = test::read_file(folders.envs / env / "mariadb/10.11/service.json");
    EXPECT_NE(file.find("\"metadata\": {}"), std::string::npos) << file;
  }
}

TEST_F(ServiceRecords, ListingSkipsBrokenAndForeignEntriesAndSortsStably) {
  // Saved in the reverse of the expected order, so the result cannot come from the order of
  // saving: sort 1, then sort 2, then the record without a number.
  ASSERT_TRUE(manager.save_service_data("e1", record("late", ServiceType::Nodejs, "v1")).ok());
  ASSERT_TRUE(manager.save_service_data("e1", record("two", ServiceType::Mysql, "8", 2)).ok());
  ASSERT_TRUE(manager.save_service_data("e1", record("one", ServiceType::Python, "3", 1)).ok());
  // Things a listing meets that are not readable records: a file beside the type folders, an ssl
  // folder without a service.json, and a service.json that does not parse. None of them may make
  // the whole listing fail.
  test::write_file(folders.envs / "e1/environment.json", "{}");
  fs::create_directories(folders.envs / "e1/ssl/v1.0.0/certs");
  fs::create_directories(folders.envs / "e1/mongodb/7.0");
  test::write_file(folders.envs / "e1/mongodb/7.0/service.json", "{broken");
  // A FIFO in a record file's place is skipped, never waited on.
  fs::create_directories(folders.envs / "e1/nginx/1.26.2");
  ASSERT_EQ(::mkfifo((folders.envs / "e1/nginx/1.26.2/service.json").c_str(), 0600), 0);
  std::vector<std::string> ids;
  for (const auto& r : list()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"one", "two", "late"}));
  // A missing environment counts as a successful, empty listing; the helper would report an error
  // otherwise.
  EXPECT_TRUE(list("no-such-env").empty());
}

TEST_F(ServiceRecords, PasswordsLiveInTheSecretStoreAndComeBackWhenListed) {
  auto r = record("m1", ServiceType::Mysql, "8.0.36");
  // The password contains a quote, so the test also covers escaping. The port is an ordinary value
  // and is not expected in the secret store.
  r.metadata = Json{{"MYSQL_ROOT_PASSWORD", "pa\"ss"}, {"MYSQL_PORT", 3307}};
  ASSERT_TRUE(manager.save_service_data("e1", r).ok());
  const fs::path file = folders.envs / "e1/mysql/8.0.36/service.json";
  const std::string text = test::read_file(file);
  // The search uses the escaped form, pa\"ss, because that is how the password would look inside a
  // JSON file.
  EXPECT_EQ(text.find("pa\\\"ss"), std::string::npos) << text;
  // The file notes just the name of the key whose value went to the secret store; this note is
  // what the listing needs to know that a value is missing from the file.
  EXPECT_NE(text.find("\"secretKeys\": [\n    \"MYSQL_ROOT_PASSWORD\"\n  ]\n}"), std::string::npos) << text;
  // The item's name is built from environment, type, version and key, so the same key in two
  // records gives two items.
  EXPECT_EQ(secrets->items.at("service-data/e1/mysql/8.0.36/MYSQL_ROOT_PASSWORD"), "pa\"ss");
  ASSERT_EQ(list().size(), 1u);
  // Listing merges the stored password back into the metadata and does not show secretKeys, so the
  // whole record compares equal to the one saved.
  EXPECT_EQ(list()[0], r) << "listed exactly as saved";

  // Saved without the key: the item and the file's note go.
  r.metadata->erase("MYSQL_ROOT_PASSWORD");
  ASSERT_TRUE(manager.save_service_data("e1", r).ok());
  EXPECT_TRUE(secrets->items.empty());
  EXPECT_EQ(test::read_file(file).find("secretKeys"), std::string::npos);

  // A password is stored again so that there is an item for the null value to clear.
  r.metadata = Json{{"MYSQL_ROOT_PASSWORD", "again"}};
  ASSERT_TRUE(manager.save_service_data("e1", r).ok());
  EXPECT_EQ(secrets->items.size(), 1u);
  r.metadata = Json{{"MYSQL_ROOT_PASSWORD", nullptr}};
  ASSERT_TRUE(manager.save_service_data("e1", r).ok());
  EXPECT_TRUE(secrets->items.empty()) << "a null password clears the item";
  EXPECT_EQ(test::read_file(file).find("MYSQL_ROOT_PASSWORD"), std::string::npos);
  r.metadata = Json{{"MYSQL_ROOT_PASSWORD", "again"}};
  ASSERT_TRUE(manager.save_service_data("e1", r).ok());
  // Deleting takes both halves of the record: the item in the secret store and the whole version
  // folder.
  ASSERT_TRUE(manager.delete_service_data("e1", r).ok());
  EXPECT_TRUE(secrets->items.empty());
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(ServiceRecords, AnUnreachableSecretStoreFailsOnlyRecordsWithPasswords) {
  secrets->broken = true;
  // This record has no password, so saving and listing it must work while the store is out of
  // reach.
  ASSERT_TRUE(manager.create_service_data("e1", request("n1", ServiceType::Nodejs, "v20")).ok());
  EXPECT_EQ(list().size(), 1u);
  auto r = record("m1", ServiceType::Mysql, "8");
  r.metadata = Json{{"MYSQL_ROOT_PASSWORD", "secret-value"}};
  auto saved = manager.save_service_data("e1", r);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message().find("钥匙串"), std::string::npos);
  // The refusal must come before the record file is written; otherwise the record would exist
  // without its password. The search over the tree then checks that the password did not land in
  // some other file.
  EXPECT_FALSE(fs::exists(folders.envs / "e1/mysql/8/service.json"));
  EXPECT_EQ(tree().find("secret-value"), std::string::npos);

  // A stored password that cannot be read back is left out of the listing.
  secrets->broken = false;
  ASSERT_TRUE(manager.save_service_data("e1", r).ok());
  secrets->broken = true;
  for (const auto& listed : list()) EXPECT_FALSE(listed.metadata->contains("MYSQL_ROOT_PASSWORD"));
}

TEST_F(ServiceRecords, SetMetadataChangesTheStoredRecordOnly) {
  auto r = record("n1", ServiceType::Nodejs, "v20");
  // With no environment chosen the answer is a normal reply with success false, not an error, and
  // the caller's record is left as it was. The folder checks that follow expect e1 to be the one
  // entry and still empty.
  auto refused = manager.set_metadata("", r, "NPM_CONFIG_REGISTRY", "https://r");
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->message, "当前未选择环境，无法设置 metadata");
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(folders.envs), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(folders.envs / "e1"));

  // A record that is not stored is not made by a setting.
  fs::create_directories(folders.envs / "e1");
  auto unstored = manager.set_metadata("e1", r, "PORT", 3307);
  ASSERT_TRUE(unstored.ok());
  EXPECT_FALSE(unstored->success);
  // rfind with position 0 looks at the start of the text alone, so this is a prefix check that
  // leaves the rest of the message open. The same form is used throughout these tests.
  EXPECT_EQ(unstored->message.rfind("服务数据不存在: Svc v20 (环境 e1)", 0), 0u) << unstored->message;
  EXPECT_FALSE(fs::exists(folders.envs / "e1/nodejs"));

  // The caller's copy is stale: the entry goes into the stored record, whose other values stay.
  r.metadata = Json{{"NPM_CONFIG_PREFIX", "/stored"}};
  ASSERT_TRUE(manager.save_service_data("e1", r).ok());
  // The copy disagrees with the store on NPM_CONFIG_PREFIX. After the call it must hold /stored
  // plus the new PORT: the copy's own /page is dropped, and the caller ends up with what was
  // written.
  auto stale = r;
  stale.metadata = Json{{"NPM_CONFIG_PREFIX", "/page"}};
  auto set = manager.set_metadata("e1", stale, "PORT", 3307);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->message, "已设置 metadata: PORT");
  EXPECT_EQ(set->data, (Json{{"key", "PORT"}, {"value", 3307}}));
  EXPECT_EQ(stale.metadata, (Json{{"NPM_CONFIG_PREFIX", "/stored"}, {"PORT", 3307}}));
  // The record started with equal times, so a difference shows that the setting moved updated_at.
  EXPECT_NE(stale.updated_at, stale.created_at);
  EXPECT_EQ(list(), std::vector<ServiceData>{stale});
}

// A field update from a stale copy writes only its fields into the record as stored.
TEST_F(ServiceRecords, FieldUpdatesKeepWhatTheCopyDidNotChange) {
  auto n = *manager.create_service_data("e1", request("n1", ServiceType::Nodejs, "v20"));
  auto stale = n;  // the page's copy, from before the setting below
  ASSERT_TRUE(manager.set_metadata("e1", n, "NPM_CONFIG_REGISTRY", "https://set.elsewhere").ok());
  const Json kept = *n.metadata;
  // One update: edit changes the caller's copy, fields names what may be written, and expect makes
  // the same change to the record as it was stored, giving the result to compare with.
  struct Case {
    const char* what;
    std::function<void(ServiceData&)> edit;
    std::vector<std::string> fields;
    std::function<void(ServiceData&)> expect;  // applied to the stored record before
  };
  // The third case also changes the name but lists just the metadata key, so "Ignored" must not be
  // stored. The fourth erases a key from the copy: a listed key that the copy lacks is removed
  // from the store.
  const Case cases[] = {
      {"rename", [](ServiceData& r) { r.name = "Renamed"; }, {"name"}, [](ServiceData& r) { r.name = "Renamed"; }},
      {"reorder", [](ServiceData& r) { r.sort = 7; }, {"sort"}, [](ServiceData& r) { r.sort = 7; }},
      {"one setting", [](ServiceData& r) { (*r.metadata)["NPM_CONFIG_PREFIX"] = "/p"; r.name = "Ignored"; },
       {"metadata.NPM_CONFIG_PREFIX"}, [](ServiceData& r) { (*r.metadata)["NPM_CONFIG_PREFIX"] = "/p"; }},
      {"a setting removed", [](ServiceData& r) { r.metadata->erase("NPM_CONFIG_PREFIX"); },
       {"metadata.NPM_CONFIG_PREFIX"}, [](ServiceData& r) { r.metadata->erase("NPM_CONFIG_PREFIX"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = list().at(0);
    // Each case starts from the same old copy while the store keeps the earlier changes. By the
    // third case the store has the name "Renamed" and sort 7, which the copy does not know and
    // must not undo.
    auto copy = stale;
    c.edit(copy);
    auto saved = manager.update_fields("e1", copy, c.fields);
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    ASSERT_TRUE(saved->success) << saved->message;
    auto after = list().at(0);
    c.expect(before);
    // The new time cannot be known beforehand, so it is taken from the result; the other values
    // must match exactly.
    before.updated_at = after.updated_at;
    EXPECT_EQ(after, before);
    EXPECT_EQ(copy, after) << "the caller's copy becomes the saved record";
    EXPECT_EQ(saved->data, (Json{{"serviceData", to_page_json(after)}}));
    EXPECT_EQ((*after.metadata)["NPM_CONFIG_REGISTRY"], kept["NPM_CONFIG_REGISTRY"]);
  }
  const std::string stored = test::read_file(folders.envs / "e1/nodejs/v20/service.json");
  // One field that cannot be updated alone refuses the whole call, including the valid name next
  // to it. The file is compared with its earlier text at the end of the test.
  auto odd = stale;
  auto unknown = manager.update_fields("e1", odd, {"name", "status"});
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->success);
  EXPECT_EQ(unknown->message, "无法单独更新的字段: status");
  // Type and version still point at the stored file, so the id alone makes this copy a stranger to
  // the store.
  auto other = stale;
  other.id = "n2";
  auto unstored = manager.update_fields("e1", other, {"name"});
  ASSERT_TRUE(unstored.ok());
  EXPECT_FALSE(unstored->success);
  EXPECT_EQ(unstored->message.rfind("服务数据不存在: Svc v20 (环境 e1)", 0), 0u) << unstored->message;
  EXPECT_EQ(test::read_file(folders.envs / "e1/nodejs/v20/service.json"), stored);
}

// A rename waiting for the record file's lock reads the record again once it holds it:
// a setting another process wrote meanwhile stays.
TEST_F(ServiceRecords, AFieldUpdateWaitingForTheLockKeepsWhatWasWrittenMeanwhile) {
  auto n = *manager.create_service_data("e1", request("n1", ServiceType::Nodejs, "v20"));
  const fs::path file = manager.build_service_paths("e1", n)->json_file;
  // The test takes the record's lock itself and so plays the part of the other process.
  auto other = lock_record_file(file, std::chrono::seconds(1));
  ASSERT_TRUE(other.ok()) << other.error().full();
  std::atomic<pid_t> waiting{0};
  auto rename = std::async(std::launch::async, [&] {
    // The worker publishes its kernel thread id so the main thread can tell when this very thread
    // has stopped to wait.
    waiting = ::gettid();
    auto copy = n;
    copy.name = "Renamed";
    return manager.update_fields("e1", copy, {"name"});
  });
  // The file must not be changed before the rename is waiting. If it were, the rename could read
  // the new text at its first look, and the test would pass without a second read under the lock.
  ASSERT_TRUE(test::eventually([&] { return waiting != 0 && test::thread_pauses(waiting); }))
      << "the rename never waited for the lock";
  // The file is written directly because a save through the manager would need the lock that the
  // test is holding.
  Json changed = Json::parse(test::read_file(file));
  changed["metadata"]["NODE_PORT"] = 3001;
  test::write_file(file, changed.dump());
  { auto release = std::move(*other); }
  // The block above has moved the lock into a local that ends there, so the rename can go on and
  // finish.
  auto renamed = rename.get();
  ASSERT_TRUE(renamed.ok()) << renamed.error().full();
  EXPECT_TRUE(renamed->success) << renamed->message;
  // Both changes must be present: the rename's name and the port written while it waited.
  const auto stored = list().at(0);
  EXPECT_EQ(stored.name, "Renamed");
  EXPECT_EQ((*stored.metadata)["NODE_PORT"], 3001);
}

// What a delete would take of a server's data, for the page's question: only folders in
// the record's own folder, holding entries, of the types that keep databases.
TEST_F(ServiceRecords, ServerDataFoldersNameWhatADeleteTakes) {
  // Lies beside the environments folder and so outside each record's folder.
  const fs::path outside = folders.envs.parent_path() / "elsewhere";
  fs::create_directories(outside);
  using Layout = std::function<void(const fs::path& folder)>;
  // One folder layout and the data folders it should yield. Metadata is a function of the record's
  // folder because PGDATA has to hold a path that is known once the record has been created.
  struct Case {
    const char* what;
    ServiceType type;
    std::function<Json(const fs::path& folder)> metadata;  // null: none
    Layout files;                                          // made once the record is saved
    std::vector<std::string> named;                        // below the record's folder
  };
  const auto none = [](const fs::path&) { return Json(); };
  // The cases run in order and share the outside folder. The case with PGDATA elsewhere leaves a
  // file there, so the link in the next case leads to a folder with entries, and it still must not
  // be named.
  const Case cases[] = {
      {"a database in data", ServiceType::Mariadb, none,
       [](const fs::path& f) { test::write_file(f / "data/appdb/t.frm", "x"); }, {"data"}},
      {"an empty data folder", ServiceType::Mysql, none, [](const fs::path& f) { fs::create_directories(f / "data"); }, {}},
      {"no data folder yet", ServiceType::Mongodb, none, [](const fs::path&) {}, {}},
      {"PGDATA in the record's folder", ServiceType::Postgresql,
       [](const fs::path& f) { return Json{{"PGDATA", (f / "pg").string()}}; },
       [](const fs::path& f) { test::write_file(f / "pg/PG_VERSION", "15"); }, {"pg"}},
      {"PGDATA elsewhere stays", ServiceType::Postgresql,
       [&](const fs::path&) { return Json{{"PGDATA", outside.string()}}; },
       [&](const fs::path&) { test::write_file(outside / "PG_VERSION", "15"); }, {}},
      {"a link to data elsewhere is removed as a link", ServiceType::Postgresql, none,
       [&](const fs::path& f) { fs::create_directory_symlink(outside, f / "data"); }, {}},
      {"a type without a server's data", ServiceType::Nodejs, none,
       [](const fs::path& f) { test::write_file(f / "data/x", "x"); }, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The environments are numbered by case; the command checks at the end rely on d0 being the
    // mariadb record with data and d1 the mysql record with an empty folder.
    const std::string env = "d" + std::to_string(n++);
    fs::create_directories(folders.envs / env);
    auto r = *manager.create_service_data(env, request("r", c.type, "1.0"));
    const fs::path folder = manager.build_service_paths(env, r)->data_folder;
    // A null value means the case has no metadata of its own, and the record stays as created.
    if (Json m = c.metadata(folder); !m.is_null()) {
      r.metadata = m;
      auto saved = manager.save_service_data(env, r);
      ASSERT_TRUE(saved.ok() && saved->success) << (saved.ok() ? saved->message : saved.error().full());
    }
    c.files(folder);
    auto found = manager.server_data_folders(env, r);
    ASSERT_TRUE(found.ok()) << found.error().full();
    std::vector<fs::path> expected;
    for (const auto& name : c.named) expected.push_back(folder / name);
    EXPECT_EQ(*found, expected);
  }
  // The place exists in d0 but belongs to another id. This method refuses with a failed result,
  // where saves, deletes and switches report success false.
  auto unstored = record("r9", ServiceType::Mariadb, "1.0");
  auto refused = manager.server_data_folders("d0", unstored);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("服务数据不存在", 0), 0u) << refused.error().message();

  // The command: one record, or every record of an environment.
  auto handle = std::make_shared<Guarded<EnvServDataManager>>(hooks);
  // The same records are asked for again through the command table, with a second manager built on
  // the same hooks. No record is passed, so the whole environment is meant.
  CommandTable table;
  register_env_serv_data_commands_on(table, handle);
  const std::string data = (folders.envs / "d0/mariadb/1.0/data").string();
  EXPECT_EQ(test::call(table, "get_removal_data_folders", {{"environmentId", "d0"}}).text,
            Json({{"success", true}, {"data", {{"dataFolders", {data}}}}}).dump());
  // Nothing to name gives an empty array in the reply, not a missing key.
  EXPECT_EQ(test::call(table, "get_removal_data_folders", {{"environmentId", "d1"}}).text,
            Json({{"success", true}, {"data", {{"dataFolders", Json::array()}}}}).dump());
}

// Delete and the switches work on the record as stored: a copy the store does not hold
// (never saved, already deleted, another record's id) changes nothing and is no success.
TEST_F(ServiceRecords, CopiesTheStoreDoesNotHoldAreRefused) {
  auto node = *manager.create_service_data("e1", request("n1", ServiceType::Nodejs, "v20"));
  // Taken after the one valid creation, so any file or profile line that the refused calls add or
  // remove shows up in the comparison at the end.
  const std::string root = tree(), profile = bashrc();
  auto other_id = node;
  other_id.id = "n2";
  auto gone_env = node;
  // Two ways for a copy to be unknown: a wrong id at a stored place, and a good id in an
  // environment that does not exist. Each has its own message, so the caller can tell them apart.
  for (const auto& [env, copy, text] : {std::tuple{std::string("e1"), other_id, std::string("服务数据不存在: Svc v20 (环境 e1)")},
                                        std::tuple{std::string("e9"), gone_env, std::string("环境不存在: e9")}}) {
    SCOPED_TRACE(env + " " + copy.id);
    auto c = copy;
    auto deleted = manager.delete_service_data(env, c);
    ASSERT_TRUE(deleted.ok());
    EXPECT_FALSE(deleted->success);
    EXPECT_EQ(deleted->message.rfind(text, 0), 0u) << deleted->message;
    using Switch = Result<ServiceDataResult> (EnvServDataManager::*)(const std::string&, ServiceData&) const;
    // Activation and deactivation share one signature, so a member pointer lets both go through
    // the same checks. Their messages may carry text before the reason, hence a search instead of
    // a prefix check.
    for (Switch op : {&EnvServDataManager::active_service_data, &EnvServDataManager::deactive_service_data}) {
      auto switched = (manager.*op)(env, c);
      ASSERT_TRUE(switched.ok());
      EXPECT_FALSE(switched->success);
      EXPECT_NE(switched->message.find(text), std::string::npos) << switched->message;
    }
  }
  // A late save of a record whose environment is gone brings neither back.
  auto saved = manager.save_service_data("e9", gone_env);
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved->success);
  EXPECT_EQ(saved->message.rfind("环境不存在: e9", 0), 0u) << saved->message;
  EXPECT_EQ(tree(), root);
  EXPECT_EQ(bashrc(), profile);
}

// A place (environment, type, version) holds one record: a save or a create carrying
// another id is refused naming the stored one, and neither its file nor its password moves.
TEST_F(ServiceRecords, AnotherIdAtAStoredPlaceIsRefusedAndChangesNothing) {
  auto m1 = record("m1", ServiceType::Mariadb, "10.11.6");
  m1.name = "My MariaDB";
  // The password gives the record an item in the secret store, so a refused save that touched it
  // would be noticed.
  m1.metadata = Json{{"MARIADB_ROOT_PASSWORD", "secret"}, {"MARIADB_PORT", "3310"}};
  ASSERT_TRUE(manager.save_service_data("e1", m1).ok());
  const fs::path file = folders.envs / "e1/mariadb/10.11.6/service.json";
  const std::string stored = test::read_file(file);
  const auto items = secrets->items;
  auto m2 = record("m2", ServiceType::Mariadb, "10.11.6");
  // The two calls refuse differently: a save returns a reply with success false, a create returns
  // a failed result. Each function checks its own form and hands back the text, so the loop can
  // apply the same checks to both.
  const std::pair<const char*, std::function<std::string()>> tries[] = {
      {"save", [&] {
         auto r = manager.save_service_data("e1", m2);
         EXPECT_TRUE(r.ok() && !r->success);
         return r.ok() ? r->message : r.error().full();
       }},
      {"create", [&] {
         auto r = manager.create_service_data("e1", request("m2", ServiceType::Mariadb, "10.11.6"));
         EXPECT_FALSE(r.ok());
         return r.ok() ? std::string() : r.error().message();
       }},
  };
  for (const auto& [what, run] : tries) {
    SCOPED_TRACE(what);
    // The text names the record that holds the place, by name and id, not the one being offered.
    EXPECT_NE(run().find("My MariaDB (ID: m1)"), std::string::npos);
    EXPECT_EQ(test::read_file(file), stored);
    EXPECT_EQ(secrets->items, items);
  }
  // The stored record itself still saves.
  m1.name = "Renamed";
  // The comparison is by id, so a changed name does not stand in the way of saving the same
  // record.
  auto again = manager.save_service_data("e1", m1);
  ASSERT_TRUE(again.ok() && again->success);
}

// At the store's boundary an id is one printable line without path separators, one id
// names one record of the environment, and a record's place is a regular file or nothing:
// each refusal says why and writes nothing; the keychain is left alone.
TEST_F(ServiceRecords, TheStoreRefusesOddIdsASecondPlaceForAnIdAndOddPlaces) {
  auto m1 = record("m1", ServiceType::Mariadb, "10.11.6");
  m1.metadata = Json{{"MARIADB_ROOT_PASSWORD", "secret"}};
  ASSERT_TRUE(manager.save_service_data("e1", m1).ok());
  // Three places are occupied by something other than a regular file: a named pipe at v18, a
  // folder at v16 and a link at v14. The link leads to a valid record file, so following it would
  // hide that the place is odd.
  fs::create_directories(folders.envs / "e1/nodejs/v18");
  ASSERT_EQ(::mkfifo((folders.envs / "e1/nodejs/v18/service.json").c_str(), 0600), 0);
  fs::create_directories(folders.envs / "e1/nodejs/v16/service.json");
  fs::create_directories(folders.envs / "e1/nodejs/v14");
  fs::create_symlink(folders.envs / "e1/mariadb/10.11.6/service.json", folders.envs / "e1/nodejs/v14/service.json");
  const std::string root = tree();
  const auto items = secrets->items;
  struct Case {
    std::string id;
    ServiceType type;
    std::string version, says;
  };
  // This text is expected for the first ten cases, where the id itself is refused.
  const std::string rule = "ID 须为一行非空的可打印文字";
  // After the ids come cases that offer m1 at a second place: another version, another type, a
  // custom record whose folder is named by id, and an nginx record. The last three use good ids at
  // the occupied places prepared above.
  const Case cases[] = {
      {"", ServiceType::Nodejs, "v20", rule},
      {"x\ny", ServiceType::Nodejs, "v20", rule},
      {"x\ty", ServiceType::Nodejs, "v20", rule},
      {"x\x7fy", ServiceType::Nodejs, "v20", rule},
      {"x\xc2\x85y", ServiceType::Nodejs, "v20", rule},      // NEL
      {"x\xe2\x80\xa8y", ServiceType::Nodejs, "v20", rule},  // LINE SEPARATOR
      {"a/b", ServiceType::Nodejs, "v20", rule},
      {"a\\b", ServiceType::Nodejs, "v20", rule},
      {"..", ServiceType::Nodejs, "v20", rule},
      {std::string(256, 'i'), ServiceType::Nodejs, "v20", rule},
      {"m1", ServiceType::Mariadb, "11.4.2", "(mariadb 10.11.6, ID: m1)"},
      {"m1", ServiceType::Mysql, "8.0.36", "服务数据的类型和版本不能更改"},
      {"m1", ServiceType::Custom, "1.0.0", "(mariadb 10.11.6, ID: m1)"},
      {"m1", ServiceType::Nginx, "1.22.1", "(mariadb 10.11.6, ID: m1)"},  // its defaults make folders
      {"n8", ServiceType::Nodejs, "v18", "该位置不是普通文件（命名管道）"},
      {"n6", ServiceType::Nodejs, "v16", "该位置不是普通文件（文件夹）"},
      {"n4", ServiceType::Nodejs, "v14", "该位置不是普通文件（符号链接）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.version);
    auto r = record(c.id, c.type, c.version);
    // Save and create get the same input and must give the same reason, though save answers with
    // success false and create with a failed result. The tree and the secret items are compared
    // after both.
    auto saved = manager.save_service_data("e1", r);
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_FALSE(saved->success);
    EXPECT_NE(saved->message.find(c.says), std::string::npos) << saved->message;
    auto created = manager.create_service_data("e1", request(c.id, c.type, c.version));
    ASSERT_FALSE(created.ok());
    EXPECT_NE(created.error().message().find(c.says), std::string::npos) << created.error().message();
    EXPECT_EQ(tree(), root);
    EXPECT_EQ(secrets->items, items);
  }
  // Deleting at such a place is refused as well, and the message includes the path, such as
  // nodejs/v18/service.json, so the user can find what is in the way.
  for (const char* version : {"v18", "v16", "v14"}) {
    auto deleted = manager.delete_service_data("e1", record("n", ServiceType::Nodejs, version));
    ASSERT_TRUE(deleted.ok());
    EXPECT_FALSE(deleted->success);
    EXPECT_NE(deleted->message.find(std::string("nodejs/") + version + "/service.json"), std::string::npos)
        << deleted->message;
  }
  EXPECT_EQ(tree(), root);
  // Printable text of any script is an id; m1 itself still saves.
  EXPECT_TRUE(manager.create_service_data("e1", request("节点 #1 (v20)", ServiceType::Nodejs, "v20")).ok());
  // The refused attempts to use m1 elsewhere must not have spoiled the record at its own place.
  auto again = manager.save_service_data("e1", m1);
  ASSERT_TRUE(again.ok() && again->success) << (again.ok() ? again->message : again.error().full());
}

// Two saves of one new id at two places at once: one is stored, the other refused.
TEST_F(ServiceRecords, OneIdSavedAtTwoPlacesAtOnceIsStoredOnce) {
  // Which save wins depends on timing, so the race is run repeatedly to give different orders a
  // chance.
  for (int round = 0; round < 20; ++round) {
    // Each round needs a new id, because the record is deleted at the end of the round and a later
    // save with a deleted id is refused.
    const std::string id = "m" + std::to_string(round);
    std::atomic<int> go{0};
    auto save = [&](const char* version) {
      // Each thread counts itself in and then spins until the count is 2, so neither save starts
      // before both threads are running.
      go.fetch_add(1);
      while (go.load() < 2) std::this_thread::yield();
      auto r = manager.save_service_data("e1", record(id, ServiceType::Mariadb, version));
      return r.ok() && r->success;
    };
    auto first = std::async(std::launch::async, save, "10.11.6");
    auto second = std::async(std::launch::async, save, "11.4.2");
    // Each outcome becomes 0 or 1, so a sum of 1 means one save won and the other was refused; 2
    // would mean one id stored at two places.
    const int stored = int(first.get()) + int(second.get());
    EXPECT_EQ(stored, 1) << round;
    // The listing is checked as well, in case a refused save still left a record behind.
    int places = 0;
    for (const auto& r : list()) places += r.id == id;
    EXPECT_EQ(places, 1) << round;
    for (const auto& r : list()) ASSERT_TRUE(manager.delete_service_data("e1", r).ok());
  }
}

// A deleted record stays deleted: a late save carrying its id is refused and makes no
// folder or password, while a new record at that place (a new id) is made as usual.
TEST_F(ServiceRecords, ASaveAfterADeleteDoesNotBringTheRecordBack) {
  auto m1 = record("m1", ServiceType::Mariadb, "10.11.6");
  m1.metadata = Json{{"MARIADB_ROOT_PASSWORD", "secret"}};
  auto c1 = record("c1", ServiceType::Custom, "1");
  // One record has its folder named by version and the other by id, so both kinds of place are
  // covered.
  for (auto* r : {&m1, &c1}) {
    SCOPED_TRACE(r->id);
    ASSERT_TRUE(manager.save_service_data("e1", *r).ok());
    auto deleted = manager.delete_service_data("e1", *r);
    ASSERT_TRUE(deleted.ok() && deleted->success);
    // Taken after the delete, so the comparison shows whether the late save put back a folder or a
    // file.
    const std::string root = tree();
    auto late = manager.save_service_data("e1", *r);
    ASSERT_TRUE(late.ok());
    EXPECT_FALSE(late->success);
    EXPECT_EQ(late->message.rfind("该服务数据已删除", 0), 0u) << late->message;
    EXPECT_EQ(tree(), root);
    EXPECT_TRUE(secrets->items.empty());
  }
  // The deletion blocks the old id, not the place: the same type and version is free for m3.
  auto made = manager.create_service_data("e1", request("m3", ServiceType::Mariadb, "10.11.6"));
  ASSERT_TRUE(made.ok()) << made.error().full();
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0].id, "m3");
}

// The lines written and removed are the stored record's, whatever the caller's copy says.
TEST_F(ServiceRecords, SwitchesWriteAndRemoveTheStoredRecordsLines) {
  auto c = *manager.create_service_data("e1", request("c1", ServiceType::Custom, "1.0.0"));
  c.metadata = Json{{"paths", {"/opt/stored/bin"}}, {"envVars", {{"STORED", "1"}}}};
  ASSERT_TRUE(manager.save_service_data("e1", c).ok());
  // The copy carries values that were not saved. None of them may reach the profiles.
  auto page = c;
  page.metadata = Json{{"paths", {"/opt/page/bin"}}, {"envVars", {{"PAGE", "1"}}}};
  ASSERT_TRUE(manager.active_service_data("e1", page).ok());
  EXPECT_EQ(block_lines(), (std::vector<std::string>{"export STORED=\"1\"", "export PATH=\"/opt/stored/bin:$PATH\""}));
  EXPECT_EQ(page.metadata, c.metadata) << "the caller's copy becomes the stored record";
  // By now the copy holds the stored values, and the block must end up empty with both the
  // variable and the path entry gone.
  ASSERT_TRUE(manager.deactive_service_data("e1", page).ok());
  EXPECT_TRUE(block_lines().empty());
  EXPECT_EQ(list()[0].status, ServiceDataStatus::Inactive);
}

// Another process's change saved while an activation waits for the record's lock is
// neither lost nor left out of the lines: the activation reads the record again once it
// holds the lock.
TEST_F(ServiceRecords, AChangeSavedWhileAnActivationWaitsIsKept) {
  auto c = *manager.create_service_data("e1", request("c1", ServiceType::Custom, "1.0.0"));
  c.metadata = Json{{"envVars", {{"OLD", "1"}}}};
  ASSERT_TRUE(manager.save_service_data("e1", c).ok());
  // The lock belongs to the record's own file, so its path is needed to take the same lock the
  // activation will ask for.
  const fs::path file = manager.build_service_paths("e1", c)->json_file;
  auto other = lock_record_file(file, std::chrono::seconds(1));
  ASSERT_TRUE(other.ok()) << other.error().full();
  std::atomic<pid_t> waiting{0};
  auto activation = std::async(std::launch::async, [&] {
    waiting = ::gettid();
    auto copy = c;
    return manager.active_service_data("e1", copy);
  });
  // The activation has to be waiting before the file changes; otherwise it might read the new text
  // the first time and prove nothing about reading again.
  ASSERT_TRUE(test::eventually([&] { return waiting != 0 && test::thread_pauses(waiting); }))
      << "the activation never waited for the lock";
  Json changed = Json::parse(test::read_file(file));
  changed["metadata"]["envVars"] = {{"NEW", "2"}};
  test::write_file(file, changed.dump());
  { auto release = std::move(*other); }
  auto on = activation.get();
  ASSERT_TRUE(on.ok()) << on.error().full();
  EXPECT_TRUE(on->success) << on->message;
  // Just NEW is exported: lines built from the text read before the wait would show OLD.
  EXPECT_EQ(block_lines(), (std::vector<std::string>{"export NEW=\"2\""}));
  const auto stored = list();
  ASSERT_EQ(stored.size(), 1u);
  // The activation also writes the record, to store its status. It must write the changed metadata
  // back, not the older one it saw first.
  EXPECT_EQ(stored[0].metadata, (Json{{"envVars", {{"NEW", "2"}}}}));
  EXPECT_EQ(stored[0].status, ServiceDataStatus::Active);
}

// A record whose lock cannot be had is still stored: the refusal names the lock file and
// why, never that the record may have been deleted, and nothing is written or removed.
TEST_F(ServiceRecords, ALockThatCannotBeHadSaysWhy) {
  auto c = *manager.create_service_data("e1", request("c1", ServiceType::Custom, "1.0.0"));
  const fs::path file = manager.build_service_paths("e1", c)->json_file;
  // A folder takes the lock file's place, so the lock cannot be opened as a file, while the record
  // itself remains readable.
  fs::remove(file.string() + ".lock");
  fs::create_directory(file.string() + ".lock");
  const std::string stored = test::read_file(file), profile = bashrc();
  using Call = std::function<Result<ServiceDataResult>(ServiceData&)>;
  // The save changes the name so that a write in spite of the missing lock would alter the file.
  // Each call gets its own copy, as the methods may change the record they are given.
  const std::pair<const char*, Call> calls[] = {
      {"save", [&](ServiceData& r) { r.name = "Renamed"; return manager.save_service_data("e1", r); }},
      {"activate", [&](ServiceData& r) { return manager.active_service_data("e1", r); }},
      {"deactivate", [&](ServiceData& r) { return manager.deactive_service_data("e1", r); }},
      {"delete", [&](ServiceData& r) { return manager.delete_service_data("e1", r); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    auto copy = c;
    auto r = call(copy);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_FALSE(r->success);
    // The message has to quote the lock file's full path, which tells the user what to look at.
    EXPECT_NE(r->message.find("锁定服务数据失败: \"" + file.string() + ".lock\""), std::string::npos) << r->message;
    EXPECT_EQ(r->message.find("可能已被删除"), std::string::npos) << r->message;
  }
  EXPECT_EQ(test::read_file(file), stored);
  EXPECT_EQ(bashrc(), profile);
}

// PATH is split at ':': such a folder would be written as two entries and never removed.
TEST_F(ServiceRecords, CustomPathsHoldingAColonAreRefusedUnwritten) {
  auto c = *manager.create_service_data("e1", request("c1", ServiceType::Custom, "1.0.0"));
  const std::string stored = test::read_file(folders.envs / "e1/custom/c1/service.json");
  // The colon is tried inside a path, alone and at the end.
  for (const char* bad : {"/opt/a:/opt/b", ":", "/opt/x:"}) {
    SCOPED_TRACE(bad);
    auto copy = c;
    // A good path comes first, so the test also shows that one bad entry refuses the whole list.
    copy.metadata = Json{{"paths", {"/opt/fine", bad}}};
    auto saved = manager.save_service_data("e1", copy);
    ASSERT_TRUE(saved.ok());
    EXPECT_FALSE(saved->success);
    EXPECT_EQ(saved->message, fmt::format("路径不能包含冒号 ':' (PATH 以冒号分隔各个路径): \"{}\"", bad));
    EXPECT_EQ(test::read_file(folders.envs / "e1/custom/c1/service.json"), stored);
  }
}

TEST_F(ServiceRecords, CustomServicesOfOneEnvironmentKeepTheirOwnFilesAndLines) {
  // Both records have type Custom and version 1.0.0. They can live side by side because custom
  // folders are named by id: custom/ca and custom/cb.
  auto a = *manager.create_service_data("e1", request("ca", ServiceType::Custom, "1.0.0"));
  auto b = *manager.create_service_data("e1", request("cb", ServiceType::Custom, "1.0.0"));
  // The number 7 is not a path: it is kept in the stored metadata but gives no PATH entry. The
  // numeric A_VAR is exported as the text 1.
  a.metadata = Json{{"paths", {"/opt/a/bin", 7}}, {"envVars", {{"B_VAR", "2"}, {"A_VAR", 1}}}};
  b.metadata = Json{{"paths", {"/opt/b/bin"}}, {"envVars", {{"TOOL_B", "two"}}}};
  ASSERT_TRUE(manager.save_service_data("e1", a).ok());
  ASSERT_TRUE(manager.save_service_data("e1", b).ok());
  EXPECT_TRUE(fs::exists(folders.envs / "e1/custom/ca/service.json"));
  EXPECT_TRUE(fs::exists(folders.envs / "e1/custom/cb/service.json"));
  auto listed = list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].metadata, a.metadata);
  EXPECT_EQ(listed[1].metadata, b.metadata);

  ASSERT_TRUE(manager.active_service_data("e1", a).ok());
  ASSERT_TRUE(manager.active_service_data("e1", b).ok());
  // Variables of one record come out sorted by name. Both records share a single PATH line, and
  // the one activated later stands first.
  EXPECT_EQ(block_lines(), (std::vector<std::string>{"export A_VAR=\"1\"", "export B_VAR=\"2\"",
                                                     "export TOOL_B=\"two\"",
                                                     "export PATH=\"/opt/b/bin:/opt/a/bin:$PATH\""}));
  auto d = manager.deactive_service_data("e1", a);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->message, "服务 Svc 1.0.0 已停用");
  // Deactivating a takes its two variables and its entry out of the shared PATH line and leaves
  // those of b.
  EXPECT_EQ(block_lines(), (std::vector<std::string>{"export TOOL_B=\"two\"", "export PATH=\"/opt/b/bin:$PATH\""}));
  EXPECT_EQ(list()[0].status, ServiceDataStatus::Inactive);
  EXPECT_EQ(list()[1].status, ServiceDataStatus::Active);
  // The comparison starts at the block's first marker, since the text before it may differ between
  // the two profiles.
  EXPECT_EQ(zshrc().substr(zshrc().find("# BEGIN")), bashrc().substr(bashrc().find("# BEGIN")));
}

// A custom record's lines go in as one rewrite of each profile: a variable that cannot be
// written, after others that could, leaves the profiles and the record as they were.
TEST_F(ServiceRecords, ACustomActivationRefusedMidwayWritesNoLine) {
  auto c = *manager.create_service_data("e1", request("cx", ServiceType::Custom, "1.0.0"));
  c.metadata = Json{{"paths", {"/opt/x/bin"}}, {"envVars", {{"A_OK", "1"}, {"B-BAD", "2"}, {"C_OK", "3"}}}};
  auto saved = manager.save_service_data("e1", c);
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved->success);  // the store refuses it; one written by hand still reaches the activation
  const fs::path file = folders.envs / "e1/custom/cx/service.json";
  // The bad name is put into the file directly, as the store has just refused it. It stands
  // between two valid names, so a line-by-line write would already have exported A_OK.
  Json on_disk = Json::parse(test::read_file(file));
  on_disk["metadata"] = *c.metadata;
  test::write_file(file, on_disk.dump());
  const std::string bash = bashrc(), zsh = zshrc();
  const std::string stored = test::read_file(folders.envs / "e1/custom/cx/service.json");
  auto on = manager.active_service_data("e1", c);
  ASSERT_FALSE(on.ok());
  // The full text joins the step that failed and its cause with a colon, and names the variable
  // concerned.
  EXPECT_EQ(on.error().full(), "设置自定义环境变量 B-BAD 失败: 无效的环境变量名: \"B-BAD\"");
  EXPECT_EQ(bashrc(), bash);
  EXPECT_EQ(zshrc(), zsh);
  EXPECT_EQ(test::read_file(folders.envs / "e1/custom/cx/service.json"), stored);
}

TEST_F(ServiceRecords, NodeActivationExportsMetadataAndAddsTheResolvedProgramFolder) {
  auto node = *manager.create_service_data("e1", request("n1", ServiceType::Nodejs, "v20"));
  fs::create_directories(home / "real/bin");
  fs::create_directories(folders.services / "nodejs");
  // The version folder is a link, so the PATH entry should show the real folder behind it and not
  // the link's own path.
  fs::create_directory_symlink(home / "real", folders.services / "nodejs/v20");
  auto on = manager.active_service_data("e1", node);
  ASSERT_TRUE(on.ok()) << on.error().full();
  EXPECT_EQ(on->message, "服务 Svc v20 已激活");
  EXPECT_EQ(node.status, ServiceDataStatus::Active);
  const std::string bin = (fs::canonical(home.path()) / "real/bin").string();
  EXPECT_EQ(block_lines(), (std::vector<std::string>{"export NODE_PATH=\"\"", "export NPM_CONFIG_PREFIX=\"\"",
                                                     "export PATH=\"" + bin + ":$PATH\""}));
  ASSERT_TRUE(manager.active_service_data("e1", node).ok());
  // A second activation replaces the lines already there: two variables and one PATH line, still
  // three in all.
  EXPECT_EQ(block_lines().size(), 3u) << "no duplicates";
  ASSERT_TRUE(manager.deactive_service_data("e1", node).ok());
  EXPECT_TRUE(block_lines().empty());
}

TEST_F(ServiceRecords, MissingInstallExportsButAddsNoFolder) {
  // No install folder is made for this version. The variables are still exported, since they are
  // built from the path alone, but an entry for the missing sbin folder is left out of PATH.
  auto nginx = record("x1", ServiceType::Nginx, "1.26.2");
  ASSERT_TRUE(manager.save_service_data("e1", nginx).ok());
  ASSERT_TRUE(manager.active_service_data("e1", nginx).ok());
  const std::string i = (folders.services / "nginx/1.26.2").string();
  EXPECT_EQ(block_lines(), (std::vector<std::string>{"export NGINX_CONF=\"" + i + "/conf/nginx.conf\"",
                                                     "export NGINX_HOME=\"" + i + "\"",
                                                     "export NGINX_LOG=\"" + i + "/logs\""}));
}

TEST_F(ServiceRecords, AFailedExportLeavesTheRecordFileAlone) {
  auto node = *manager.create_service_data("e1", request("n1", ServiceType::Nodejs, "v20"));
  const std::string before = test::read_file(folders.envs / "e1/nodejs/v20/service.json");
  // The end marker stands before the begin marker, so the block's limits cannot be told. The
  // profile is refused with the line number, and the record must not become active when its lines
  // were not written.
  test::write_file(home / ".bashrc", "# END Quoma Environment Block\n# BEGIN Quoma Environment Block\n");
  auto on = manager.active_service_data("e1", node);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error().message(), "设置环境变量 NODE_PATH 失败: 环境变量块损坏: \"" + (home / ".bashrc").string() +
                                      "\" 第 1 行的结束标记之前没有开始标记；文件未作修改，请修复后重试");
  EXPECT_EQ(test::read_file(folders.envs / "e1/nodejs/v20/service.json"), before);
  // Done last because the poisoned shell lock stops activation earlier, which would hide the check
  // on the damaged block.
  shell->poison();
  EXPECT_EQ(manager.active_service_data("e1", node).error().message(),
            "获取 Shell 管理器锁失败: poisoned lock: another task failed inside");
}

TEST_F(ServiceRecords, SecretVariableValuesAreNeverLogged) {
  // These are static because the attached function stays registered after the test returns, when
  // locals would be gone. The flag keeps a repeated run in the same process from attaching a
  // second one.
  static std::mutex mutex;
  static std::vector<std::string> messages;
  static bool attached = false;
  if (!attached) {
    log::attach([](const log::Record& r) {
      // Records may be logged from other threads, so the list is locked both here and while it is
      // read below.
      std::scoped_lock lock(mutex);
      messages.push_back(r.message);
    });
    attached = true;
  }
  auto c = record("c1", ServiceType::Custom, "1.0.0");
  c.metadata = Json{{"envVars", {{"API_TOKEN", "tok-9f8e"}, {"VISIBLE", "shown-1"}}}};
  ASSERT_TRUE(manager.save_service_data("e1", c).ok());
  ASSERT_TRUE(manager.active_service_data("e1", c).ok());
  std::scoped_lock lock(mutex);
  bool shown = false;
  for (const auto& m : messages) {
    EXPECT_EQ(m.find("tok-9f8e"), std::string::npos) << m;
    shown = shown || m.find("VISIBLE=shown-1") != std::string::npos;
  }
  // Without this check an empty log would pass: it shows that assignments are logged and that an
  // ordinary value appears in them.
  EXPECT_TRUE(shown);
}

TEST_F(ServiceRecords, RefusedFolderNamesTouchNothing) {
  ASSERT_TRUE(manager.create_service_data("e1", request("n1", ServiceType::Nodejs, "v20")).ok());
  const std::string root = tree(), profile = bashrc();
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("a\0b", 3)}) {
    // The bad name is tried in each role that ends up in a folder path: environment id, version,
    // and the id of a custom record, whose folder is named by id.
    auto by_version = record("n1", ServiceType::Nginx, bad);
    auto custom = record(bad, ServiceType::Custom, "1.0.0");
    custom.metadata = Json{{"envVars", {{"X", "1"}}}};
    for (const auto& [env, r] : {std::pair{bad, record("n1", ServiceType::Nginx, "1.0")}, std::pair{std::string("e1"), by_version},
                                 std::pair{std::string("e1"), custom}}) {
      // Some of these methods take the record by reference and may change it, so they work on a
      // copy.
      auto copy = r;
      EXPECT_FALSE(manager.save_service_data(env, r).ok());
      EXPECT_FALSE(manager.delete_service_data(env, r).ok());
      // For an environment that is not chosen, set_metadata gives a normal reply with success
      // false, as tested above, so the check for a failed result does not apply.
      if (!env.empty()) {
        EXPECT_FALSE(manager.set_metadata(env, copy, "K", 1).ok());
      }
      EXPECT_FALSE(manager.active_service_data(env, copy).ok());
      EXPECT_FALSE(manager.deactive_service_data(env, copy).ok());
      EXPECT_FALSE(manager.create_service_data(env, request(r.id, r.service_type, r.version)).ok());
    }
    EXPECT_FALSE(manager.get_environment_all_service_datas(bad).ok());
  }
  // Compared once after all the calls: no folder, record or profile line may have come from any of
  // them.
  EXPECT_EQ(tree(), root);
  EXPECT_EQ(bashrc(), profile);
}

// A record the listing could not read back would vanish from it after a successful save.
TEST_F(ServiceRecords, MetadataTooDeepToReadBackIsRefusedUnwritten) {
  ASSERT_TRUE(manager.create_service_data("e1", request("n1", ServiceType::Nodejs, "v20")).ok());
  const std::string root = tree();
  Json deep = Json::array();
  // Each pass wraps the value in one more array, giving a nesting 200 levels deeper than the
  // start, which is past what reading the file back accepts.
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  auto r = list().front();
  // The password beside the deep value shows the order of steps: the depth must be checked before
  // anything goes to the secret store.
  r.metadata = Json{{"deep", deep}, {"MYSQL_ROOT_PASSWORD", "pw"}};
  auto saved = manager.save_service_data("e1", r);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message().rfind("元数据无法保存: recursion limit exceeded", 0), 0u) << saved.error().message();
  auto copy = list().front();
  // A single setting goes through the same check as a full save.
  EXPECT_FALSE(manager.set_metadata("e1", copy, "deep", deep).ok());
  EXPECT_EQ(tree(), root);
  EXPECT_TRUE(secrets->items.empty()) << "nothing reaches the secret store either";
  ASSERT_EQ(list().size(), 1u);
}

TEST_F(ServiceRecords, CommandReplies) {
  auto handle = std::make_shared<Guarded<EnvServDataManager>>(hooks);
  CommandTable table;
  register_env_serv_data_commands_on(table, handle);
  auto made = test::call(table, "create_service_data",
                         {{"environmentId", "e1"}, {"request", {{"id", "n1"}, {"name", "Node"}, {"type", "nodejs"}, {"version", "v20"}}}});
  ASSERT_FALSE(made.rejected) << made.text;
  Json reply = Json::parse(made.text);
  EXPECT_EQ(reply["message"], "服务创建成功");
  // The record from the reply is passed back as the argument of the later calls, so the JSON that
  // goes out must also be accepted coming in.
  const Json record_json = reply["data"]["serviceData"];
  EXPECT_EQ(test::call(table, "get_environment_all_service_datas", {{"environmentId", "e1"}}).text,
            Json({{"success", true}, {"data", {{"serviceDatas", {record_json}}}}}).dump());
  // A full save answers with null data, while the save with fields below returns the stored
  // record. The text is compared whole, so the order of keys counts.
  EXPECT_EQ(test::call(table, "save_service_data", {{"environmentId", "e1"}, {"serviceData", record_json}}).text,
            R"({"data":null,"message":"服务保存成功","success":true})");
  Json renamed = record_json;
  renamed["name"] = "Renamed";
  Json fields_reply = Json::parse(
      test::call(table, "save_service_data",
                 {{"environmentId", "e1"}, {"serviceData", renamed}, {"fields", {"name"}}}).text);
  EXPECT_EQ(fields_reply["data"]["serviceData"]["name"], "Renamed") << fields_reply.dump();
  EXPECT_EQ(fields_reply["message"], "服务保存成功");
  // The argument still carries the name "Node", but the message says "Renamed": the text is made
  // from the stored record.
  EXPECT_EQ(test::call(table, "active_service_data", {{"environmentId", "e1"}, {"serviceData", record_json}}).text,
            R"({"data":null,"message":"服务 Renamed v20 已激活","success":true})");
  // A refused value comes back as a reply with success false, whereas a missing argument, next,
  // rejects the call before the command runs.
  EXPECT_EQ(test::call(table, "save_service_data", {{"environmentId", ".."}, {"serviceData", record_json}}).text,
            R"({"message":"无效的环境 ID: \"..\"","success":false})");
  auto missing = test::call(table, "save_service_data", {{"serviceData", record_json}});
  EXPECT_TRUE(missing.rejected);
  EXPECT_EQ(missing.text,
            "invalid args `environmentId` for command `save_service_data`: command save_service_data missing "
            "required key environmentId");
  // Locks are poisoned at the end because the calls before need them working. A poisoned shell
  // lock is reported in a normal reply; a poisoned manager handle rejects the call.
  shell->poison();
  EXPECT_EQ(test::call(table, "deactive_service_data", {{"environmentId", "e1"}, {"serviceData", record_json}}).text,
            R"({"message":"获取 Shell 管理器锁失败: poisoned lock: another task failed inside","success":false})");
  handle->poison();
  EXPECT_TRUE(test::call(table, "get_environment_all_service_datas", {{"environmentId", "e1"}}).rejected);
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

// An active record's save that changes its lines and the profiles' write are one change:
// a profile that cannot be written leaves the record as stored, by a full save and by a
// field update alike; with room both change, the status staying what it was.
TEST_F(ServiceRecords, AnActiveRecordsLinesChangeWithItsSaveOrNotAtAll) {
  auto c = *manager.create_service_data("e1", request("cx", ServiceType::Custom, "1.0.0"));
  c.metadata = Json{{"envVars", {{"OLD", "1"}}}, {"paths", {"/opt/old"}}};
  ASSERT_TRUE(manager.save_service_data("e1", c)->success);
  ASSERT_TRUE(manager.active_service_data("e1", c)->success);
  const fs::path file = folders.envs / "e1/custom/cx/service.json";
  const fs::path zsh = home / ".zshrc";
  ServiceData copy = c;
  copy.status = ServiceDataStatus::Inactive;  // a stale copy: the save keeps the stored status
  copy.metadata = Json{{"envVars", {{"NEW", "2"}}}, {"paths", {"/opt/new"}}};
  // Both ways of saving must keep the same promise. The second works on its own copy because
  // update_fields replaces the caller's record with the saved one, and the outer copy is needed
  // again.
  const std::vector<std::function<Result<ServiceDataResult>()>> saves{
      [&] { return manager.save_service_data("e1", copy); },
      [&] {
        ServiceData fields = copy;
        return manager.update_fields("e1", fields, {"metadata.envVars", "metadata.paths"});
      },
  };
  for (const auto& save : saves) {
    const std::string stored = test::read_file(file), bash = bashrc(), zsh_text = zshrc();
    // Just .zshrc is made read-only. Since .bashrc can still be written, the test shows whether
    // one profile can change without the other.
    fs::permissions(zsh, fs::perms::owner_read);
    auto refused = save();
    // Writing is allowed again before the checks, so the second save has room to succeed.
    fs::permissions(zsh, fs::perms::owner_read | fs::perms::owner_write);
    // Either form of refusal is accepted; what matters is that the record and both profiles keep
    // their text.
    EXPECT_TRUE(!refused.ok() || !refused->success);
    EXPECT_EQ(test::read_file(file), stored);
    EXPECT_EQ(bashrc(), bash);
    EXPECT_EQ(zshrc(), zsh_text);

    // The same save is repeated with writing allowed, so the earlier refusal must have left
    // nothing that blocks it.
    auto saved = save();
    ASSERT_TRUE(saved.ok() && saved->success) << (saved.ok() ? saved->message : saved.error().full());
    EXPECT_EQ(block_lines(), (std::vector<std::string>{"export NEW=\"2\"", "export PATH=\"/opt/new:$PATH\""}));
    // The copy says Inactive, yet the stored status must remain, for its lines are still in the
    // profiles.
    EXPECT_EQ(list()[0].status, ServiceDataStatus::Active);
    // Back to the old lines for the next way of saving.
    copy.metadata.swap(c.metadata);
    // The swap gives the copy the old metadata for this save, and the second swap restores the new
    // one, so both rounds start from the same stored lines.
    ASSERT_TRUE(manager.save_service_data("e1", copy)->success);
    copy.metadata.swap(c.metadata);
    EXPECT_EQ(block_lines(), (std::vector<std::string>{"export OLD=\"1\"", "export PATH=\"/opt/old:$PATH\""}));
  }
}

}  // namespace
}  // namespace quoma
