// Moving the data root: what arrives in the new root, what refuses a move before anything
// is created, what a failure takes away again, and what a killed move leaves for the next.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manager/app_config_file.hpp"
#include "manager/data_root_move.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// Each entry of a tree: kind, mode, link text or content.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    std::string what = fmt::format("{:o}", st.st_mode);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
    if (S_ISREG(st.st_mode)) what += " " + test::read_file(it->path());
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

// A process id that no process has any more.
pid_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class DataRootMove : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = AppConfigManager::create(home.path());
    ASSERT_TRUE(made.ok()) << made.error().full();
    manager = std::make_shared<Guarded<AppConfigManager>>(std::move(*made));
    old_root = home / ".quoma";
    test::write_file(old_root / "services/nodejs/v20/lib/node_modules/npm/bin/npm-cli.js", "require('../lib/cli')");
    test::write_file(old_root / "services/nodejs/v20/bin/node", "#!/bin/sh\necho node\n");
    fs::permissions(old_root / "services/nodejs/v20/bin/node", fs::perms(0755));
    fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", old_root / "services/nodejs/v20/bin/npm");
    test::write_file(old_root / "envs/e1/environment.json", "{\"id\":\"e1\"}");
    test::write_file(old_root / "envs/e1/postgresql/15.6/data/PG_VERSION", "15\n");
    fs::permissions(old_root / "envs/e1/postgresql/15.6/data/PG_VERSION", fs::perms(0600));
    fs::permissions(old_root / "envs/e1/postgresql/15.6/data", fs::perms(0700));
    test::write_file(old_root / "envs/e1/mariadb/10.11.6/my.cnf",
                     "datadir = " + (old_root / "envs/e1/mariadb/10.11.6/data").string() + "\n");
    before = test::read_file(home / ".quoma.json");
  }

  AppConfig config_to(const fs::path& root) {
    AppConfig next = (*manager->lock())->get_app_config();
    next.quoma_folder = root.string();
    return next;
  }

  Status move_to(const fs::path& root, const DataRootMoveHooks& hooks = {}) {
    if (auto ok = (*manager->lock())->begin_move(); !ok) return ok;
    return run_data_root_move(manager, config_to(root), hooks);
  }

  std::string folder_in_force() { return (*manager->lock())->get_app_config().quoma_folder; }

  void expect_unchanged(const std::string& why) {
    EXPECT_EQ(folder_in_force(), old_root.string()) << why;
    EXPECT_EQ(test::read_file(home / ".quoma.json"), before) << why;
    EXPECT_TRUE((*manager->lock())->check_readable().ok()) << why << ": the move has ended";
  }

  test::TempDir home;
  AppConfigManager::Handle manager;
  fs::path old_root;
  std::string before;
};

TEST_F(DataRootMove, EverythingArrivesAsItWasAndTheNewRootIsPutInForce) {
  const fs::path new_root = home / "elsewhere" / "root";
  const auto old_listing = listing(old_root);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  DataRootMoveHooks hooks;
  hooks.progress = [&](std::uint64_t copied, std::uint64_t total) { reports.emplace_back(copied, total); };
  auto moved = move_to(new_root, hooks);
  ASSERT_TRUE(moved.ok()) << moved.error().full();

  auto new_listing = listing(new_root);
  const std::string cnf = "envs/e1/mariadb/10.11.6/my.cnf";
  EXPECT_EQ(new_listing[cnf], "100644 datadir = " + (new_root / "envs/e1/mariadb/10.11.6/data").string() + "\n")
      << "the server's configuration names the new root";
  new_listing.erase(cnf);
  auto expected = old_listing;
  expected.erase(cnf);
  EXPECT_EQ(new_listing, expected) << "modes, link texts and contents; no scratch folder left";
  EXPECT_EQ(listing(old_root), old_listing) << "the old root stays whole";

  EXPECT_EQ(folder_in_force(), new_root.string());
  EXPECT_NE(test::read_file(home / ".quoma.json").find("\"quomaFolder\": \"" + new_root.string() + "\""),
            std::string::npos);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().first, 0u);
  EXPECT_EQ(reports.back().first, reports.back().second);
  EXPECT_GT(reports.back().second, 0u);
  EXPECT_TRUE((*manager->lock())->check_readable().ok());
}

// Each refusal comes before anything is made: no new root, not even its parents.
TEST_F(DataRootMove, RefusalsCreateNothing) {
  test::write_file(home / "full-s/services/x", "");
  test::write_file(home / "full-e/envs/x", "");
  const pid_t other_writer = ::getppid();
  test::write_file(home / "busy" / fmt::format(".quoma-move.tmp-{}-00000000/x", other_writer), "");
  struct Case {
    std::string name;
    fs::path target;
    std::vector<std::string> running, installing;
    std::string message;
  };
  const fs::path fresh = home / "fresh" / "deep" / "root";
  const std::vector<Case> cases{
      {"inside the old root", old_root / "sub", {}, {}, "新 .quoma 目录不能位于旧目录内: " + (old_root / "sub").string()},
      {"inside its envs", old_root / "envs" / "e1" / "deep" / "", {}, {},
       "新 .quoma 目录不能位于旧目录内: " + (old_root / "envs" / "e1" / "deep" / "").string()},
      {"a target with services", home / "full-s", {}, {},
       "新 .quoma 目录已包含 services 或 envs 文件夹: " + (home / "full-s").string()},
      {"a target with envs", home / "full-e", {}, {},
       "新 .quoma 目录已包含 services 或 envs 文件夹: " + (home / "full-e").string()},
      {"a target another live move uses", home / "busy", {}, {},
       "另一个迁移正在使用该目录: \"" + (home / "busy").string() + "\""},
      {"running servers", fresh, {"PostgreSQL 15.6 (环境 dev)", "Nginx 1.22.1 (环境 dev)"}, {},
       "以下服务正在运行，请先停止后再迁移数据目录: PostgreSQL 15.6 (环境 dev), Nginx 1.22.1 (环境 dev)"},
      {"an install", fresh, {}, {"nodejs-v20.19.1"}, "以下服务正在下载或安装，请等待完成后再迁移数据目录: nodejs-v20.19.1"},
  };
  for (const auto& c : cases) {
    DataRootMoveHooks hooks;
    bool asked_about_old_root = false;
    hooks.running_servers = [&](const fs::path& root) {
      asked_about_old_root = root == old_root;
      // The servers' status reads the root in force while the move holds everyone else off.
      EXPECT_TRUE((*manager->lock())->check_readable().ok());
      return c.running;
    };
    hooks.busy_installs = [&] { return c.installing; };
    auto moved = move_to(c.target, hooks);
    ASSERT_FALSE(moved.ok()) << c.name;
    EXPECT_EQ(moved.error().full(), c.message) << c.name;
    expect_unchanged(c.name);
    if (c.target == fresh) {
      EXPECT_TRUE(asked_about_old_root) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(home / "fresh"));
  EXPECT_FALSE(fs::exists(old_root / "sub"));
  EXPECT_EQ(listing(home / "full-s"), (std::map<std::string, std::string>{{"services", "40755"}, {"services/x", "100644 "}}));
}

// A failure after the copy (here: a server configuration that cannot carry the new path)
// takes away the copies, the new root and the parents the move made; a folder that was
// already there stays, empty as it was.
TEST_F(DataRootMove, AFailureRemovesWhatTheMoveCreated) {
  const fs::path made = home / "new parent" / "with blank" / "root";
  auto moved = move_to(made);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "改写新目录中的路径失败");
  expect_unchanged("made");
  EXPECT_FALSE(fs::exists(home / "new parent"));

  const fs::path existing = home / "kept root";
  fs::create_directory(existing);
  ASSERT_FALSE(move_to(existing).ok());
  expect_unchanged("existing");
  EXPECT_TRUE(fs::is_directory(existing));
  EXPECT_TRUE(fs::is_empty(existing));
}

// A move killed after it renamed services into place, with envs still in its scratch
// folder, and one killed after its configuration was written: the next move clears both.
TEST_F(DataRootMove, TheNextMoveClearsWhatAKilledMoveLeft) {
  const fs::path target = home / "target";
  const std::string scratch = fmt::format(".quoma-move.tmp-{}-0badf00d", dead_pid());
  test::write_file(target / "services/stale-copy", "from the killed move");
  test::write_file(target / scratch / "envs/e1/environment.json", "half");
  test::write_file(old_root / scratch / "services/leftover", "x");
  test::write_file(old_root / "services/only-now", "added after the killed move");

  auto moved = move_to(target);
  ASSERT_TRUE(moved.ok()) << moved.error().full();
  EXPECT_FALSE(fs::exists(old_root / scratch)) << "the old root's own leftovers go";
  EXPECT_TRUE(fs::exists(old_root / "services/only-now")) << "nothing of the old root's own goes";
  EXPECT_FALSE(fs::exists(target / scratch));
  EXPECT_FALSE(fs::exists(target / "services/stale-copy"));
  EXPECT_EQ(test::read_file(target / "services/only-now"), "added after the killed move");
  EXPECT_EQ(test::read_file(target / "envs/e1/environment.json"), "{\"id\":\"e1\"}");
}

TEST_F(DataRootMove, WhileAMoveIsUnderWayEveryReaderIsTurnedAway) {
  auto guard = manager->lock();
  AppConfigManager& m = **guard;
  ASSERT_TRUE(m.begin_move().ok());
  EXPECT_EQ(m.check_readable().error().message(), kDataRootMoving);
  EXPECT_EQ(m.begin_move().error().message(), kDataRootMoving);
  EXPECT_EQ(m.set_app_config(m.get_app_config()).error().message(), kDataRootMoving);
  {
    DataRootReadPass pass;
    EXPECT_TRUE(m.check_readable().ok());
  }
  EXPECT_FALSE(m.check_readable().ok());
  m.end_move();
  EXPECT_TRUE(m.check_readable().ok());
}

TEST_F(DataRootMove, ChangesThatCopyNothingAreSetAtOnce) {
  auto guard = manager->lock();
  AppConfigManager& m = **guard;
  // The same folder written differently.
  fs::create_symlink(old_root, home / "alias");
  for (const std::string& spelling :
       {old_root.string() + "/", (home / "." / ".quoma").string(), (home / "alias").string()}) {
    AppConfig next = m.get_app_config();
    next.quoma_folder = spelling;
    EXPECT_FALSE(m.moves_data_root(next)) << spelling;
    ASSERT_TRUE(m.set_app_config(next).ok()) << spelling;
    EXPECT_EQ(m.get_app_config().quoma_folder, spelling);
    EXPECT_EQ(test::read_file(old_root / "envs/e1/environment.json"), "{\"id\":\"e1\"}") << spelling;
  }
  // Another folder while the old root is gone: the new root with its two folders.
  fs::remove_all(old_root);
  AppConfig fresh = m.get_app_config();
  fresh.quoma_folder = (home / "fresh").string();
  EXPECT_FALSE(m.moves_data_root(fresh));
  ASSERT_TRUE(m.set_app_config(fresh).ok());
  EXPECT_TRUE(fs::is_directory(home / "fresh/services"));
  EXPECT_TRUE(fs::is_empty(home / "fresh/envs"));
  // Only when the root is unchanged: the file is rewritten with the amended record.
  test::write_file(home / ".quoma.json", "hand edited");
  AppConfig same = m.get_app_config();
  same.last_used_environment_ids = {"a", "b", "a"};
  ASSERT_TRUE(m.set_app_config(same).ok());
  EXPECT_EQ(m.get_app_config().last_used_environment_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(test::read_file(home / ".quoma.json"), app_config_file_text(m.get_app_config()).value());
  // A real move is never made here: it needs the copy first.
  test::write_file(home / "fresh/envs/e/environment.json", "{}");
  AppConfig elsewhere = m.get_app_config();
  elsewhere.quoma_folder = (home / "elsewhere").string();
  EXPECT_TRUE(m.moves_data_root(elsewhere));
  EXPECT_FALSE(m.set_app_config(elsewhere).ok());
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
}

}  // namespace
}  // namespace quoma
