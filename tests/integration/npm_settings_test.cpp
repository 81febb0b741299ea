// set_npm_registry / set_npm_config_prefix and the Node.js activation through the
// dispatcher, over a real service-data store and real shell profiles in a temporary home.
#include <gtest/gtest.h>

#include <filesystem>

#include "manager/env_serv_data_manager.hpp"
#include "manager/services/nodejs/nodejs.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"
#include "types/record_json.hpp"
#include "unit/manager_fixture.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

// The version here is repeated in record_file() and in the activation test's bin path, so the
// three have to change together. The id matters too: one case below sends the same record under
// the id s2 and expects a refusal.
const Json kNodeRecord = {
    {"id", "s1"},           {"name", "nodejs"}, {"type", "nodejs"}, {"version", "v20.19.1"},
    {"status", "inactive"}, {"createdAt", "t"}, {"updatedAt", "t"}};

// Commands called through the dispatcher reach set_exported_metadata in the global neighbours,
// which SetUp points at this fixture's own store. That store runs on wrapped hooks, so a test can
// make it fail at a chosen moment while the folders and profiles stay real files.
class NpmSettings : public test::ManagerFixture {
 protected:
  // Copied when the fixture is constructed, before SetUp replaces an entry, so that TearDown can
  // put the earlier neighbours back.
  ServiceNeighbours saved = service_neighbours();
  // Hooks of the store: `fail_save` makes every folder lookup fail once the profiles are
  // reached, so that the record's save after the export fails.
  bool fail_save = false;
  // Set when the store asks for the shell and cleared at the start of each set_exported_metadata
  // call. Folder lookups made before the export therefore still succeed while fail_save is on.
  bool profiles_reached = false;
  // Built with empty hooks only to have a value. SetUp assigns the working store once the
  // fixture's hooks exist.
  EnvServDataManager store{ManagerHooks{}};
  fs::path record_file() const { return folders.envs / "e1/nodejs/v20.19.1/service.json"; }

  void SetUp() override {
    ManagerFixture::SetUp();
    // The wrappers go on a copy, and each one captures the original function by value, so it calls
    // through to that function and not to itself.
    ManagerHooks faulty = hooks;
    faulty.shell = [this, shell = hooks.shell] {
      profiles_reached = true;
      return shell();
    };
    faulty.with_folders = [this, with = hooks.with_folders](
                              const std::function<Status(const DataRootFolders&)>& body) {
      // The error text comes back at the end of the reply in the failed-save case, which shows
      // that the failure came from here and not from an earlier check.
      if (fail_save && profiles_reached) return Status(Error("磁盘已满"));
      return with(body);
    };
    store = EnvServDataManager(faulty);
    fs::create_directories(folders.envs / "e1");
    // The record is stored straight through the store, before a command runs. It is an assertion
    // because the settings are refused for a record the store does not hold.
    ASSERT_TRUE(
        store.save_service_data("e1", *page_read(kNodeRecord, std::type_identity<ServiceData>{}))
            .ok());
    // The store can fail in two ways: with an error in place of a result, or with a result whose
    // success is false. Both are turned into an Error here, so the command sees one kind of
    // failure.
    service_neighbours().set_exported_metadata =
        [this](const std::string& env, const ServiceData& sd, const std::string& key,
               const std::string& value) -> Status {
      // Without this reset, the flag left by an earlier command would make the next one fail at
      // its first folder lookup, before the export, and putting the profiles back would go
      // untested.
      profiles_reached = false;
      auto r = store.set_exported_metadata(env, sd, key, value);
      if (!r) return std::move(r).error();
      if (!r->success) return Error(r->message);
      return {};
    };
  }
  void TearDown() override {
    // The replaced entry holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    service_neighbours() = saved;
    ManagerFixture::TearDown();
  }
  // service.json and both profiles, for "nothing changed" checks.
  std::string files() const {
    return test::read_file(record_file()) + "\n--\n" + bashrc() + "\n--\n" + zshrc();
  }
};

TEST_F(NpmSettings, BothSettingsStoreMetadataAndExport) {
  struct Case {
    const char* command;
    // Names the command's argument and also the key inside the reply's data, while the record's
    // metadata is keyed by the variable name.
    const char* key;
    const char* variable;
    const char* reply;
  };
  // Both cases run on one fixture, so the second setting is made on a record and profiles that
  // already hold the first.
  for (
      const auto& c :
      {Case{
           "set_npm_registry", "registry", "NPM_CONFIG_REGISTRY",
           R"({"success":true,"message":"设置 Node.js 源成功","data":{"registry":"https://r.example/"}})"},
       Case{
           "set_npm_config_prefix", "configPrefix", "NPM_CONFIG_PREFIX",
           R"({"success":true,"message":"设置 Node.js 配置前缀成功","data":{"configPrefix":"https://r.example/"}})"}}) {
    SCOPED_TRACE(c.command);
    auto r = test::call_command(
        c.command,
        {{"environmentId", "e1"}, {"serviceData", kNodeRecord}, {c.key, "https://r.example/"}});
    EXPECT_EQ(r.text, c.reply);
    // Read back from disk, so a value that was only answered and never saved would fail here.
    EXPECT_EQ(Json::parse(test::read_file(record_file()))["metadata"][c.variable],
              "https://r.example/");
    for (const std::string& profile : {bashrc(), zshrc()})
      EXPECT_NE(profile.find(std::string("export ") + c.variable + "=\"https://r.example/\""),
                std::string::npos)
          << profile;
  }
}

// The setting is one change: a record that cannot be stored exports nothing, a profile
// that cannot be written stores nothing, and a save that fails after the export puts the
// profiles back. service.json and both profiles stay byte for byte as they were.
TEST_F(NpmSettings, AFailedSettingChangesNeitherTheRecordNorTheProfiles) {
  // A first setting that succeeds gives the record and both profiles an old value to lose. It also
  // writes the managed block that a later case duplicates.
  ASSERT_EQ(test::call_command("set_npm_registry", {{"environmentId", "e1"},
                                                    {"serviceData", kNodeRecord},
                                                    {"registry", "https://old/"}})
                .json["success"],
            true);
  const std::string zsh = (home / ".zshrc").string();
  const std::string zsh_text = zshrc();
  const fs::perms zsh_mode = fs::status(zsh).permissions();
  // Same name and version as the stored record, but another id, so the store has to compare more
  // than the folder the record would lie in.
  Json unstored = kNodeRecord;
  unstored["id"] = "s2";
  struct Case {
    const char* what;
    std::string env;
    Json record;
    std::function<void()> arrange;
    std::string reply_starts;
  };
  const std::vector<Case> cases{
      {"no environment", "", kNodeRecord, [] {},
       "设置 Node.js 源失败: 当前未选择环境，无法设置 metadata"},
      {"a record not stored", "e1", unstored, [] {},
       "设置 Node.js 源失败: 服务数据不存在: nodejs v20.19.1 (环境 e1)"},
      {"a read-only ~/.zshrc", "e1", kNodeRecord, [&] { fs::permissions(zsh, fs::perms(0444)); },
       "设置 Node.js 源失败: 设置环境变量 NPM_CONFIG_REGISTRY 失败: Shell 配置文件不可写: \"" +
           zsh + "\" 是只读文件；文件未作修改"},
      {"a second managed block", "e1", kNodeRecord,
       [&] {
         // Appends a second pair of markers behind the block already in the file, which makes it
         // unclear which block is the managed one.
         test::write_file(
             zsh, zshrc() + "# BEGIN Quoma Environment Block\n# END Quoma Environment Block\n");
       },
       "设置 Node.js 源失败: 设置环境变量 NPM_CONFIG_REGISTRY 失败: 环境变量块损坏: \"" + zsh +
           "\""},
      {"a save that fails", "e1", kNodeRecord, [&] { fail_save = true; },
       "设置 Node.js 源失败: 磁盘已满"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Taken after arrange, because the second-block case edits ~/.zshrc itself and that edit must
    // not count as a change made by the command.
    const std::string before = files();
    auto r = test::call_command(
        "set_npm_registry",
        {{"environmentId", c.env}, {"serviceData", c.record}, {"registry", "https://new/"}});
    EXPECT_EQ(r.json["success"], false) << r.text;
    // rfind with position 0 can match only at the start, so this is a prefix test. Whatever
    // follows the prefix is left unchecked.
    EXPECT_EQ(r.json["message"].get<std::string>().rfind(c.reply_starts, 0), 0u) << r.text;
    EXPECT_EQ(files(), before);
    // The mode comes back before the text, since the read-only case leaves the file at 0444.
    fs::permissions(zsh, zsh_mode);
    test::write_file(zsh, zsh_text);
    fail_save = false;
  }
  // A missing serviceData is turned down as a bad call, not answered with success false as the
  // cases above are.
  EXPECT_TRUE(test::call_command("set_npm_registry", {{"environmentId", "e1"}, {"registry", "x"}})
                  .rejected);
}

// The export and the activation reach both profiles; the services folder is the store's.
TEST_F(NpmSettings, RegistryExportAndActivationReachBothProfiles) {
  // Activation changes PATH through this neighbour, so it is tied to the fixture's shell, whose
  // profiles bashrc() and zshrc() read.
  service_neighbours().add_path = [&](const std::string& p) {
    return (*shell->lock())->add_path(p);
  };
  service_neighbours().services_folder = [&]() -> Result<fs::path> { return folders.services; };
  auto r = test::call_command(
      "set_npm_registry",
      {{"environmentId", "e1"}, {"serviceData", kNodeRecord}, {"registry", "https://r.example/"}});
  EXPECT_EQ(r.json["success"], true) << r.text;

  ServiceData record;
  record.version = "v20.19.1";
  // Nothing has been created under the services folder yet, so the same record that activates
  // below must first be refused as not installed.
  EXPECT_EQ(global_nodejs_service()->activate_service(record).error().message(),
            "Node.js v20.19.1 未安装");
  auto bin = folders.services / "nodejs/v20.19.1/bin";
  fs::create_directories(bin);
  test::write_file(bin / "node", "#!/bin/sh\n");
  EXPECT_TRUE(global_nodejs_service()->activate_service(record));
  // Both exports are looked for in the same text, so an activation that dropped the registry
  // setting would fail too.
  for (const std::string& text : {bashrc(), zshrc()}) {
    EXPECT_NE(text.find("export NPM_CONFIG_REGISTRY=\"https://r.example/\""), std::string::npos)
        << text;
    // The closing quote is left out of the search because the rest of the PATH value may follow
    // the bin folder.
    EXPECT_NE(text.find("export PATH=\"" + bin.string()), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quoma
