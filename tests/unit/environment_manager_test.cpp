// Environments over a data root and shell profiles of the test's own: the listing, the
// block written by activation, deletion, refused folder names and the command replies.
#include "manager/environment_manager.hpp"

#include <gtest/gtest.h>

#include "commands/environment_commands.hpp"
#include "manager_fixture.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

class Environments : public test::ManagerFixture {
 protected:
  static Environment env(std::string id, std::optional<std::int32_t> sort = std::nullopt,
                         std::string created = "2026-01-01T00:00:00Z") {
    Environment e;
    e.id = id;
    e.name = "Env " + id;
    e.sort = sort;
    e.createdAt = created;
    e.updatedAt = created;
    return e;
  }
  // Only a stored environment is activated.
  static Result<EnvironmentResult> activated(const EnvironmentManager& m, const Environment& e) {
    if (auto saved = m.save_environment(e); !saved) return std::move(saved).error();
    return m.activate_environment(e);
  }
  std::vector<std::string> listed_ids(const EnvironmentManager& m) {
    std::vector<std::string> ids;
    auto list = m.get_all_environments();
    EXPECT_TRUE(list.ok());
    if (list) {
      for (const auto& e : *list) ids.push_back(e.id);
    }
    return ids;
  }
};

TEST_F(Environments, ListingSortsAndSkipsWhatIsNotAnEnvironment) {
  EnvironmentManager m(hooks);
  EXPECT_TRUE(listed_ids(m).empty());
  ASSERT_TRUE(m.create_environment(env("late", std::nullopt, "2026-05-01T00:00:00Z")).ok());
  ASSERT_TRUE(m.create_environment(env("two", 2)).ok());
  ASSERT_TRUE(m.create_environment(env("one", 1)).ok());
  ASSERT_TRUE(m.create_environment(env("early", std::nullopt, "2026-02-01T00:00:00Z")).ok());
  test::write_file(folders.envs / "plain-file", "x");
  fs::create_directories(folders.envs / "no-json");
  fs::create_directories(folders.envs / "broken");
  test::write_file(folders.envs / "broken/environment.json", "{not json");
  EXPECT_EQ(listed_ids(m), (std::vector<std::string>{"one", "two", "early", "late"}));

  EXPECT_TRUE(*m.is_environment_exists(env("one")));
  EXPECT_FALSE(*m.is_environment_exists(env("no-json")));
}

// An id names one environment: a create with a stored id (an active one, or a file that
// cannot be read) is refused naming it, and the stored file stays byte for byte.
TEST_F(Environments, CreatingAStoredIdIsRefusedAndChangesNothing) {
  EnvironmentManager m(hooks);
  auto stored = env("one", 1);
  stored.name = "Work";
  stored.status = EnvironmentStatus::Active;
  ASSERT_TRUE(m.create_environment(stored).ok());
  fs::create_directories(folders.envs / "broken");
  test::write_file(folders.envs / "broken/environment.json", "{not json");
  for (const auto& [id, named] : {std::pair{"one", "Work (ID: one)"}, std::pair{"broken", "broken (ID: broken)"}}) {
    const fs::path file = folders.envs / id / "environment.json";
    const std::string before = test::read_file(file);
    auto again = env(id, 7);
    again.name = "Renamed";
    auto created = m.create_environment(again);
    ASSERT_TRUE(created.ok()) << created.error().full();
    EXPECT_FALSE(created->success) << id;
    EXPECT_NE(created->message.find(named), std::string::npos) << created->message;
    EXPECT_EQ(test::read_file(file), before) << id;
  }
  EXPECT_EQ(m.get_all_environments()->front().status, EnvironmentStatus::Active);
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folders.envs / "one")) ++entries;
  EXPECT_EQ(entries, 1);
}

// A record the listing could not read back would vanish from it after a successful save.
TEST_F(Environments, MetadataTooDeepToReadBackIsRefusedUnwritten) {
  EnvironmentManager m(hooks);
  Json deep = Json::object();
  for (int i = 0; i < 200; ++i) deep = Json{{"k", deep}};
  auto e = env("deep");
  e.metadata = Json{{"description", deep}};
  auto saved = m.save_environment(e);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message().rfind("元数据无法保存: recursion limit exceeded", 0), 0u) << saved.error().message();
  EXPECT_FALSE(fs::exists(folders.envs / "deep"));
  EXPECT_FALSE(m.create_environment(e).ok());
  // As deep as the reader goes: saved and listed.
  Json fits = Json::array();
  for (int i = 0; i < 124; ++i) fits = Json::array({fits});
  e.metadata = Json{{"description", fits}};
  ASSERT_TRUE(m.save_environment(e).ok());
  EXPECT_EQ(listed_ids(m), std::vector<std::string>{"deep"});
}

TEST_F(Environments, FileIsThePrettyRecordWithoutFinalNewline) {
  EnvironmentManager m(hooks);
  auto e = env("e1", 3);
  e.metadata = Json{{"description", "desc"}};
  auto r = m.save_environment(e);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->message, "环境配置已保存");
  EXPECT_EQ(*r->data, to_page_json(e));
  EXPECT_EQ(test::read_file(folders.envs / "e1/environment.json"), to_file_text(e));
}

TEST_F(Environments, ActivationLeavesOnlyItsEchoLineAndDeactivationEmptiesTheBlock) {
  EnvironmentManager m(hooks);
  ASSERT_TRUE((*shell->lock())->add_export("OTHER", "left over").ok());
  auto on = activated(m, env("b"));
  ASSERT_TRUE(on.ok()) << on.error().full();
  EXPECT_EQ(on->message, "环境已激活");
  // Only the echo line of b (the shell manager quotes the text it echoes).
  ASSERT_EQ(block_lines().size(), 1u);
  EXPECT_TRUE(block_lines()[0].starts_with("echo Quoma: Current environment is "));
  EXPECT_NE(block_lines()[0].find("Env b, b"), std::string::npos);
  auto stored = file_read(test::read_file(folders.envs / "b/environment.json"), std::type_identity<Environment>{});
  EXPECT_EQ(stored->status, EnvironmentStatus::Active);
  EXPECT_NE(stored->updatedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ((*on->data)["status"], "active");

  auto off = m.deactivate_environment(*stored);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->message, "环境已停用");
  EXPECT_TRUE(block_lines().empty());
  EXPECT_EQ(file_read(test::read_file(folders.envs / "b/environment.json"), std::type_identity<Environment>{})->status,
            EnvironmentStatus::Inactive);
}

TEST_F(Environments, DeletingAnActiveEnvironmentEmptiesTheBlockFirst) {
  EnvironmentManager m(hooks);
  auto active = *activated(m, env("gone"));
  fs::create_directories(folders.envs / "gone/nodejs/v20/");
  auto e = env("gone");
  e.status = EnvironmentStatus::Active;
  auto r = m.delete_environment(e);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->message, "环境已删除");
  EXPECT_FALSE(r->data.has_value());
  EXPECT_FALSE(fs::exists(folders.envs / "gone"));
  EXPECT_TRUE(block_lines().empty());
  auto again = m.delete_environment(env("gone"));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->message, "删除环境失败: 环境不存在: gone");
}

// The store decides what a deletion does: an environment that is not stored keeps its
// folder, and the stored status (not the caller's) says whether the block is emptied.
TEST_F(Environments, DeletionGoesByTheStoredEnvironment) {
  EnvironmentManager m(hooks);
  fs::create_directories(folders.envs / "loose/nodejs/v20");
  test::write_file(folders.envs / "loose/nodejs/v20/keep", "user");
  auto loose = m.delete_environment(env("loose"));
  ASSERT_TRUE(loose.ok());
  EXPECT_FALSE(loose->success);
  EXPECT_EQ(loose->message, "删除环境失败: 环境不存在: loose");
  EXPECT_EQ(test::read_file(folders.envs / "loose/nodejs/v20/keep"), "user");

  ASSERT_TRUE(activated(m, env("on")).ok());
  auto stale = env("on");
  stale.status = EnvironmentStatus::Inactive;
  auto r = m.delete_environment(stale);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(block_lines().empty()) << "the stored environment was active";
}

TEST_F(Environments, DeletionStopsWhenTheBlockCannotBeCleared) {
  EnvironmentManager m(hooks);
  auto kept = env("kept");
  kept.status = EnvironmentStatus::Active;
  ASSERT_TRUE(m.save_environment(kept).ok());
  fs::remove(home / ".zshrc");
  auto r = m.delete_environment(env("kept"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "清除shell环境块失败: 读取 Shell 配置文件失败: \"" + (home / ".zshrc").string() +
                                     "\": No such file or directory");
  EXPECT_TRUE(fs::exists(folders.envs / "kept/environment.json"));
}

// Once the block changed, the environment's file place turns into a folder no file can be
// renamed over: the save that follows fails.
ManagerHooks failing_save(const ManagerHooks& hooks, const fs::path& file, std::function<std::string()> profile,
                          std::function<void()> also = [] {}) {
  ManagerHooks sabotaged = hooks;
  sabotaged.with_folders = [=, before = profile(), with_folders = hooks.with_folders](
                               const std::function<Status(const DataRootFolders&)>& body) {
    if (profile() != before && !fs::is_directory(file)) {
      fs::remove(file);
      fs::create_directories(file);
      also();
    }
    return with_folders(body);
  };
  return sabotaged;
}

// The status is saved after the block changed: a save that fails puts both profiles back.
TEST_F(Environments, ASaveThatFailsPutsTheProfilesBack) {
  EnvironmentManager m(hooks);
  ASSERT_TRUE(activated(m, env("before")).ok());
  const std::string bash = bashrc(), zsh = zshrc();
  const fs::path file = folders.envs / "x/environment.json";
  for (bool activate : {true, false}) {
    fs::remove_all(file);
    ASSERT_TRUE(m.save_environment(env("x")).ok());
    EnvironmentManager sabotaged(failing_save(hooks, file, [&] { return bashrc(); }));
    auto r = activate ? sabotaged.activate_environment(env("x")) : sabotaged.deactivate_environment(env("x"));
    ASSERT_FALSE(r.ok()) << activate;
    EXPECT_EQ(r.error().message().rfind("写入环境配置文件失败: ", 0), 0u) << r.error().message();
    EXPECT_NE(r.error().message().find("environment.json"), std::string::npos) << r.error().message();
    EXPECT_EQ(bashrc(), bash) << activate;
    EXPECT_EQ(zshrc(), zsh) << activate;
  }
}

// A profile that cannot be put back after the failed save is named in the reply: it keeps
// the change.
TEST_F(Environments, AProfileThatCannotBePutBackIsNamed) {
  EnvironmentManager m(hooks);
  ASSERT_TRUE(activated(m, env("before")).ok());
  ASSERT_TRUE(m.save_environment(env("x")).ok());
  // While the status is saved, .bashrc turns into a folder no file can be renamed over.
  auto r = EnvironmentManager(failing_save(hooks, folders.envs / "x/environment.json", [&] { return bashrc(); },
                                           [&] {
                                             fs::rename(home / ".bashrc", home / "bashrc.moved");
                                             fs::create_directories(home / ".bashrc/kept");
                                           }))
               .activate_environment(env("x"));
  ASSERT_FALSE(r.ok());
  const std::string said = r.error().message();
  EXPECT_EQ(said.rfind("写入环境配置文件失败: ", 0), 0u) << said;
  EXPECT_NE(said.find("恢复"), std::string::npos) << said;
  EXPECT_NE(said.find(".bashrc"), std::string::npos) << said;
}

// Everything that can refuse an activation is checked before the block is emptied: a
// refused one leaves the previous environment's echo line (and everything else) in place.
TEST_F(Environments, ARefusedActivationChangesNothing) {
  EnvironmentManager m(hooks);
  ASSERT_TRUE(activated(m, env("before")).ok());
  auto line_break = env("ok");
  line_break.name = "two\nlines";
  test::write_file(folders.envs / "ok/environment.json", to_file_text(line_break));  // stored by an older release
  const std::string root_before = tree(), bash_before = bashrc(), zsh_before = zshrc();
  const Environment refused[] = {line_break, env(std::string(5000, 'x')), env(std::string(256, 'y')),
                                 env("never-stored")};
  for (const auto& e : refused) {
    auto r = m.activate_environment(e);
    ASSERT_FALSE(r.ok() && r->success) << e.id.size();
    EXPECT_EQ(tree(), root_before) << e.id.size();
    EXPECT_EQ(bashrc(), bash_before) << e.id.size();
    EXPECT_EQ(zshrc(), zsh_before) << e.id.size();
  }
  EXPECT_TRUE(activated(m, env(std::string(255, 'z'))).ok()) << "the longest name a folder may have";
}

// A name or id with a control character would break the echo line of every terminal: it
// is refused where it is set, saying why. One stored before is still activated with the
// reason given, and deactivated.
TEST_F(Environments, ControlCharactersAreRefusedWhereTheNameIsSet) {
  EnvironmentManager m(hooks);
  struct Case {
    std::string id, name, message;
  };
  const Case cases[] = {
      {"e1", "two\nlines", "环境名称不能包含换行、回车、制表符等控制字符: \"two\\x0Alines\""},
      {"e1", "tab\there", "环境名称不能包含换行、回车、制表符等控制字符: \"tab\\x09here\""},
      {"e1\r", "Dev", "环境 ID 不能包含换行、回车、制表符等控制字符: \"e1\\x0D\""},
  };
  for (const auto& c : cases) {
    auto e = env(c.id);
    e.name = c.name;
    for (auto result : {m.create_environment(e), m.save_environment(e)}) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().message(), c.message);
    }
    EXPECT_FALSE(fs::exists(folders.envs / c.id)) << c.name;
  }
  auto stored = env("old");
  stored.name = "two\nlines";
  test::write_file(folders.envs / "old/environment.json", to_file_text(stored));
  auto on = m.activate_environment(stored);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error().message(), "添加echo环境信息失败: 环境名称和 ID 不能包含回车、换行或空字符");
  EXPECT_TRUE(m.deactivate_environment(stored).ok());
}

TEST_F(Environments, RefusedIdsTouchNeitherTheDataRootNorTheProfiles) {
  EnvironmentManager m(hooks);
  ASSERT_TRUE(m.save_environment(env("keep")).ok());
  ASSERT_TRUE((*shell->lock())->add_export("KEEP", "1").ok());
  const std::string root_before = tree(), profile_before = bashrc();
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("../keep"), std::string("a\0b", 3)}) {
    auto e = env(bad);
    e.status = EnvironmentStatus::Active;
    EXPECT_EQ(m.save_environment(e).error().message().rfind("无效的环境 ID", 0), 0u);
    EXPECT_FALSE(m.create_environment(e).ok());
    EXPECT_FALSE(m.delete_environment(e).ok());
    EXPECT_FALSE(m.activate_environment(e).ok());
    EXPECT_FALSE(m.deactivate_environment(e).ok());
    EXPECT_FALSE(*m.is_environment_exists(e));
  }
  EXPECT_EQ(tree(), root_before);
  EXPECT_EQ(bashrc(), profile_before);
}

// A deleted environment stays deleted: whatever the stale copy says, no command brings it
// back or touches the profiles. One never stored is neither switched on nor off.
TEST_F(Environments, ADeletedEnvironmentStaysDeleted) {
  EnvironmentManager m(hooks);
  ASSERT_TRUE(activated(m, env("kept")).ok());
  ASSERT_TRUE(m.create_environment(env("gone")).ok());
  ASSERT_TRUE(m.delete_environment(env("gone"))->success);
  const std::string root_before = tree(), bash_before = bashrc(), zsh_before = zshrc();
  using Op = Result<EnvironmentResult> (EnvironmentManager::*)(const Environment&) const;
  const std::pair<Op, const char*> ops[] = {{&EnvironmentManager::save_environment, "该环境已删除"},
                                            {&EnvironmentManager::create_environment, "该环境已删除"},
                                            {&EnvironmentManager::activate_environment, "该环境已删除"},
                                            {&EnvironmentManager::deactivate_environment, "该环境已删除"}};
  for (const auto& status : {EnvironmentStatus::Inactive, EnvironmentStatus::Active}) {
    for (const auto& [op, says] : ops) {
      auto stale = env("gone");
      stale.status = status;
      auto r = (m.*op)(stale);
      ASSERT_TRUE(r.ok()) << r.error().full();
      EXPECT_FALSE(r->success);
      EXPECT_NE(r->message.find(says), std::string::npos) << r->message;
    }
  }
  for (auto op : {&EnvironmentManager::activate_environment, &EnvironmentManager::deactivate_environment}) {
    auto r = (m.*op)(env("never"));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->success);
    EXPECT_NE(r->message.find("环境不存在: Env never (ID: never)"), std::string::npos) << r->message;
  }
  EXPECT_EQ(tree(), root_before);
  EXPECT_EQ(bashrc(), bash_before);
  EXPECT_EQ(zshrc(), zsh_before);
}

// The list of deleted environments keeps the newest 4096: the oldest goes first.
TEST_F(Environments, TheDeletedListKeepsTheNewest) {
  EnvironmentManager m(hooks);
  std::string seeded;
  for (int i = 0; i < 4096; ++i) seeded += "old-" + std::to_string(i) + "\n";
  fs::create_directories(folders.envs);
  test::write_file(folders.envs / ".deleted-environments", seeded);
  ASSERT_TRUE(m.create_environment(env("new")).ok());
  ASSERT_TRUE(m.delete_environment(env("new"))->success);
  const std::string list = test::read_file(folders.envs / ".deleted-environments");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4096);
  EXPECT_TRUE(list.starts_with("old-1\n")) << list.substr(0, 20);
  EXPECT_TRUE(list.ends_with("old-4095\nnew\n"));
  EXPECT_FALSE(m.save_environment(env("new"))->success);
  EXPECT_TRUE(m.save_environment(env("old-0"))->success) << "no longer listed";
}

// A switch changes the stored environment's status and updatedAt, nothing else: a rename
// or any other field stored by another process outlives a switch with an older copy.
TEST_F(Environments, ASwitchChangesOnlyTheStoredStatus) {
  EnvironmentManager m(hooks);
  auto stored = env("e1", 3);
  stored.name = "Work";
  stored.metadata = Json{{"description", "mine"}};
  stored.isDefault = true;
  ASSERT_TRUE(m.save_environment(stored).ok());
  auto old_copy = env("e1", 1);
  old_copy.name = "Dev";
  for (bool activate : {true, false, true}) {
    auto r = activate ? m.activate_environment(old_copy) : m.deactivate_environment(old_copy);
    ASSERT_TRUE(r.ok() && r->success) << activate;
    auto now = *file_read(test::read_file(folders.envs / "e1/environment.json"), std::type_identity<Environment>{});
    EXPECT_EQ(now.status, activate ? EnvironmentStatus::Active : EnvironmentStatus::Inactive);
    EXPECT_NE(now.updatedAt, stored.updatedAt);
    EXPECT_EQ((*r->data)["name"], "Work");
    now.status = stored.status;
    now.updatedAt = stored.updatedAt;
    EXPECT_EQ(now, stored) << activate;
  }
  EXPECT_NE(bashrc().find("Work, e1"), std::string::npos);
}

// The command line's mark: the target gets it, the one holding it loses it, and an
// environment whose mark does not change is not written.
TEST_F(Environments, TheMarkMovesWritingOnlyWhatChanges) {
  EnvironmentManager m(hooks);
  auto a = env("a", 1), b = env("b", 2), c = env("c", 3);
  a.isDefault = true;
  c.isDefault = false;
  for (const auto& e : {a, b, c}) ASSERT_TRUE(m.save_environment(e).ok());
  const std::string b_before = test::read_file(folders.envs / "b/environment.json");
  auto lock = m.lock_store();
  ASSERT_TRUE(lock.ok()) << lock.error().full();
  auto r = m.make_default_held("c", *lock);
  ASSERT_TRUE(r.ok() && r->success);
  auto read = [&](const char* id) {
    return *file_read(test::read_file(folders.envs / id / "environment.json"), std::type_identity<Environment>{});
  };
  EXPECT_EQ(read("a").isDefault, false);
  EXPECT_NE(read("a").updatedAt, a.updatedAt);
  EXPECT_EQ(test::read_file(folders.envs / "b/environment.json"), b_before);
  EXPECT_EQ(read("c").isDefault, true);
  auto missing = m.make_default_held("gone", *lock);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->success);
  { auto released = std::move(*lock); }
  // Saves from copies read before the mark moved leave it where it is.
  auto stale_a = a, stale_c = c;
  stale_c.name = "renamed";
  ASSERT_TRUE(m.save_environment(stale_a)->success);
  ASSERT_TRUE(m.save_environment(stale_c)->success);
  EXPECT_EQ(read("a").isDefault, false);
  EXPECT_EQ(read("c").isDefault, true);
  EXPECT_EQ(read("c").name, "renamed");
}

TEST_F(Environments, CommandsAnswerEnvelopesAndRejectFailuresWithTheOutermostMessage) {
  auto manager = std::make_shared<Guarded<EnvironmentManager>>(hooks);
  CommandTable table;
  register_environment_commands_on(table, manager);
  const Json e = to_page_json(env("c1"));
  auto created = test::call(table, "create_environment", {{"environment", e}});
  ASSERT_FALSE(created.rejected) << created.text;
  EXPECT_EQ(created.text, R"({"success":true,"message":"环境 'Env c1' 创建成功","data":{"environment":)" +
                              e.dump() + "}}");
  EXPECT_EQ(test::call(table, "get_all_environments", Json::object()).text,
            R"({"success":true,"message":"获取环境列表成功","data":{"environments":[)" + e.dump() + "]}}");
  EXPECT_EQ(test::call(table, "is_environment_exists", {{"environment", e}}).text,
            R"({"success":true,"message":"检查环境是否存在成功","data":{"exists":true}})");
  EXPECT_EQ(test::call(table, "delete_environment", {{"environment", e}}).text,
            R"({"success":true,"message":"环境已删除","data":null})");

  Json bad = e;
  bad["id"] = "..";
  auto refused = test::call(table, "save_environment", {{"environment", bad}});
  EXPECT_TRUE(refused.rejected);
  EXPECT_EQ(refused.text, "无效的环境 ID: \"..\"");
  auto missing = test::call(table, "activate_environment", Json::object());
  EXPECT_EQ(missing.text,
            "invalid args `environment` for command `activate_environment`: command activate_environment "
            "missing required key environment");
  manager->poison();
  EXPECT_EQ(test::call(table, "get_all_environments", Json::object()).text, std::string(kPoisonedLock));
}

}  // namespace
}  // namespace quoma
