// Moving the data root: what arrives in the new root, what refuses a move before anything
// is created, what a failure takes away again, and what a killed move leaves for the next.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/unique_fd.hpp"
#include "manager/app_config_file.hpp"
#include "manager/data_root_lock.hpp"
#include "manager/data_root_move.hpp"
#include "manager/process_figures.hpp"
#include "manager/services/init_ledger.hpp"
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

// A file's data extents (SEEK_DATA to SEEK_HOLE) with their bytes.
std::map<off_t, std::string> data_extents(const fs::path& path) {
  std::map<off_t, std::string> out;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << path;
  for (off_t at = 0;;) {
    const off_t data = ::lseek(fd.get(), at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd.get(), data, SEEK_HOLE);
    if (hole - data > (off_t{64} << 20)) {  // a hole written out: its length tells it apart
      out[data] = fmt::format("{} bytes", hole - data);
    } else {
      std::string bytes(static_cast<size_t>(hole - data), '\0');
      EXPECT_EQ(::pread(fd.get(), bytes.data(), bytes.size(), data), static_cast<ssize_t>(bytes.size()));
      out[data] = std::move(bytes);
    }
    at = hole;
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

  Result<DataRootMoved> move_to(const fs::path& root, const DataRootMoveHooks& hooks = {}) {
    if (auto ok = (*manager->lock())->begin_move(); !ok) return std::move(ok).error();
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

// MariaDB's ibdata1 as a fresh server leaves it: 2 GiB long, 28 KB of it written.
TEST_F(DataRootMove, ASparseFileTakesNoMoreRoomInTheNewRoot) {
  const std::string entry = "envs/e1/mariadb/10.11.6/data/ibdata1";
  constexpr off_t kGiB = off_t{1} << 30;
  fs::create_directories((old_root / entry).parent_path());
  {
    UniqueFd fd(::open((old_root / entry).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::ftruncate(fd.get(), 2 * kGiB), 0);
    for (auto [at, size] : {std::pair<off_t, size_t>{0, 16 << 10}, {kGiB, 8 << 10}, {2 * kGiB - 4096, 4 << 10}}) {
      const std::string bytes(size, static_cast<char>('a' + at % 26));
      ASSERT_EQ(::pwrite(fd.get(), bytes.data(), size, at), static_cast<ssize_t>(size));
    }
  }
  std::uint64_t total = 0;
  DataRootMoveHooks hooks;
  hooks.progress = [&](std::uint64_t, std::uint64_t t) { total = t; };
  const fs::path new_root = home / "moved";
  auto moved = move_to(new_root, hooks);
  ASSERT_TRUE(moved.ok()) << moved.error().full();

  struct stat from{}, to{};
  ASSERT_EQ(::stat((old_root / entry).c_str(), &from), 0);
  ASSERT_EQ(::stat((new_root / entry).c_str(), &to), 0);
  EXPECT_EQ(to.st_size, 2 * kGiB);
  EXPECT_EQ(to.st_blocks, from.st_blocks) << "the same room on disk";
  EXPECT_LT(total, std::uint64_t{1} << 20) << "progress counts what is written, not the holes";
  // The same data extents with the same bytes: reading 2 GiB of holes would take seconds.
  EXPECT_EQ(data_extents(new_root / entry), data_extents(old_root / entry));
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
    std::string unfit = {};  // what the servers' check of the new root answers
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
      // Before the copy, not after it.
      {"a server configuration the new path cannot be written into", home / "fresh" / "with blank", {}, {},
       "数据目录路径含有配置文件无法原样写入的字符，无法改写 \"" + (old_root / "envs/e1/mariadb/10.11.6/my.cnf").string() +
           "\" 中的路径"},
      {"servers the new root cannot hold", fresh, {}, {}, "MariaDB 的套接字路径过长", "MariaDB 的套接字路径过长"},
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
    hooks.servers_fit = [&](const fs::path& from, const fs::path& to) -> Status {
      EXPECT_EQ(from, old_root) << c.name;
      EXPECT_EQ(to, c.target) << c.name;
      if (c.unfit.empty()) return {};
      return Error(c.unfit);
    };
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

// A link that leads to a folder outside the old root (an environment or record kept
// elsewhere, the envs folder itself) refuses the move before anything is made, naming it;
// links to files, to folders within the root, and dangling ones go as links.
TEST_F(DataRootMove, LinksToFoldersOutsideTheOldRootRefuseTheMove) {
  const fs::path elsewhere = home / "kept elsewhere";
  test::write_file(elsewhere / "mariadb/10.11.6/my.cnf", "datadir = x\n");
  test::write_file(home / "tool", "#!/bin/sh\n");
  struct Case {
    std::string name;
    std::string link;  // below the old root
    fs::path target;
  };
  const std::vector<Case> refused{
      {"an environment", "envs/e2", elsewhere},
      {"a record", "envs/e1/mariadb/10.11.7", elsewhere / "mariadb/10.11.6"},
      {"a folder of an install", "services/nodejs/v20/lib/extra", elsewhere},
  };
  const std::string why = "以下符号链接指向数据目录之外的文件夹，迁移无法带走其中的内容，请先将其换成实际的文件夹或移除后再迁移数据目录: ";
  for (const auto& c : refused) {
    fs::create_symlink(c.target, old_root / c.link);
    auto moved = move_to(home / "target");
    ASSERT_FALSE(moved.ok()) << c.name;
    EXPECT_EQ(moved.error().full(), why + "\"" + c.link + "\" -> \"" + c.target.string() + "\"") << c.name;
    expect_unchanged(c.name);
    EXPECT_FALSE(fs::exists(home / "target")) << c.name;
    fs::remove(old_root / c.link);
  }
  // The envs folder itself a link: the same refusal, the user's folder as it was.
  fs::rename(old_root / "envs", home / "real envs");
  fs::create_symlink(home / "real envs", old_root / "envs");
  auto moved = move_to(home / "target");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().full(), why + "\"envs\" -> \"" + (home / "real envs").string() + "\"");
  EXPECT_EQ(test::read_file(home / "real envs/e1/environment.json"), "{\"id\":\"e1\"}");
  fs::remove(old_root / "envs");
  fs::rename(home / "real envs", old_root / "envs");

  const std::vector<Case> kept{
      {"a file outside", "services/nodejs/v20/bin/tool", home / "tool"},
      {"a folder inside, absolute", "envs/e3", old_root / "envs/e1"},
      {"a dangling link", "envs/e1/gone", home / "nothing here"},
  };
  for (const auto& c : kept) fs::create_symlink(c.target, old_root / c.link);
  moved = move_to(home / "target");
  ASSERT_TRUE(moved.ok()) << moved.error().full();
  for (const auto& c : kept) EXPECT_EQ(fs::read_symlink(home / "target" / c.link), c.target) << c.name;
}

// Another process's move committed since this one read the configuration: the root this
// one was about to move is not the one in force any more, and nothing is made.
TEST_F(DataRootMove, ARootAnotherProcessMovedMeanwhileIsNotMovedAgain) {
  const fs::path theirs = home / "theirs";
  fs::create_directories(theirs / "services");
  fs::create_directories(theirs / "envs");
  test::write_file(home / ".quoma.json", app_config_file_text(config_to(theirs)).value());
  auto moved = move_to(home / "mine");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().full(), "数据目录已被其他 Quoma 进程更改为 \"" + theirs.string() + "\"，请确认后重新设置");
  EXPECT_FALSE(fs::exists(home / "mine"));
  EXPECT_EQ(folder_in_force(), theirs.string()) << "what the file says is in force";
  EXPECT_TRUE((*manager->lock())->check_readable().ok());
}

// A writer under way (in any process) holds the move off; meanwhile no writer begins, and
// what the writer wrote goes with the move.
TEST_F(DataRootMove, AMoveWaitsForTheWritersUnderWayAndNoWriterBeginsMeanwhile) {
  std::optional<DataRootWriteHold> writer(DataRootWriteHold::begin(home.path()).value());
  auto moving = std::async(std::launch::async, [&] { return move_to(home / "moved"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (DataRootWriteHold::begin(home.path()).ok()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the move never turned writers away";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(moving.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(home / "moved")) << "nothing is made while a writer is under way";
  test::write_file(old_root / "envs/e1/late/environment.json", "written by the writer");
  writer.reset();
  auto moved = moving.get();
  ASSERT_TRUE(moved.ok()) << moved.error().full();
  EXPECT_EQ(test::read_file(home / "moved/envs/e1/late/environment.json"), "written by the writer");
  EXPECT_TRUE(DataRootWriteHold::begin(home.path()).ok());
}

// A server that runs by the time the copy is done (one started past the lock) undoes the
// move: the servers are looked at once more just before the copy is put in place.
TEST_F(DataRootMove, AServerRunningOnceTheCopyIsDoneUndoesTheMove) {
  const fs::path target = home / "late";
  DataRootMoveHooks hooks;
  hooks.running_servers = [&](const fs::path&) {
    bool copied = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target, ec)) copied |= fs::exists(entry.path() / "envs/e1");
    return copied ? std::vector<std::string>{"MariaDB 10.11.6 (环境 dev)"} : std::vector<std::string>{};
  };
  auto moved = move_to(target, hooks);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().full(), "以下服务正在运行，请先停止后再迁移数据目录: MariaDB 10.11.6 (环境 dev)");
  expect_unchanged("late server");
  EXPECT_FALSE(fs::exists(target));
}

// A failure after the copy (here: a server configuration that cannot carry the new path,
// written into the old root once the copy had begun) takes away the copies, the new root
// and the parents the move made; a folder that was already there stays, empty as it was.
TEST_F(DataRootMove, AFailureRemovesWhatTheMoveCreated) {
  const fs::path cnf = old_root / "envs/e1/mariadb/10.11.6/my.cnf", aside = home / "my.cnf";
  DataRootMoveHooks hooks;
  hooks.progress = [&](std::uint64_t, std::uint64_t) {
    if (!fs::exists(cnf)) fs::rename(aside, cnf);
  };
  fs::rename(cnf, aside);
  const fs::path made = home / "new parent" / "with blank" / "root";
  auto moved = move_to(made, hooks);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "改写新目录中的路径失败");
  expect_unchanged("made");
  EXPECT_FALSE(fs::exists(home / "new parent"));

  fs::rename(cnf, aside);
  const fs::path existing = home / "kept root";
  fs::create_directory(existing);
  ASSERT_FALSE(move_to(existing, hooks).ok());
  expect_unchanged("existing");
  EXPECT_TRUE(fs::is_directory(existing));
  EXPECT_TRUE(fs::is_empty(existing));
}

// A move killed while it copied (its scratch folder holds part of services, no list of
// placed folders) leaves nothing at services/ or envs/: what stands there since is the
// user's and refuses the next move, which removes nothing. Once the user takes it away,
// the next move clears the killed one's scratch folders, in the target and the old root.
TEST_F(DataRootMove, AKilledMovesLeftoversGoButNeverTheUsersFolders) {
  const fs::path target = home / "target";
  const std::string scratch = fmt::format(".quoma-move.tmp-{}-0badf00d", dead_pid());
  test::write_file(target / scratch / "services/nodejs/v20/bin/node", "half");
  test::write_file(old_root / scratch / "services/leftover", "x");
  test::write_file(old_root / "services/only-now", "added after the killed move");

  for (const char* name : {"envs", "services"}) {
    SCOPED_TRACE(name);
    test::write_file(target / name / "mine.txt", "the user's");
    auto refused = move_to(target);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "新 .quoma 目录已包含 services 或 envs 文件夹: " + target.string());
    expect_unchanged(name);
    EXPECT_EQ(test::read_file(target / name / "mine.txt"), "the user's");
    EXPECT_TRUE(fs::exists(target / scratch)) << "a refusal removes nothing";
    EXPECT_TRUE(fs::exists(old_root / scratch)) << "a refusal removes nothing";
    fs::remove_all(target / name);
  }

  auto moved = move_to(target);
  ASSERT_TRUE(moved.ok()) << moved.error().full();
  EXPECT_FALSE(fs::exists(old_root / scratch)) << "the old root's own leftovers go";
  EXPECT_TRUE(fs::exists(old_root / "services/only-now")) << "nothing of the old root's own goes";
  EXPECT_FALSE(fs::exists(target / scratch));
  EXPECT_EQ(test::read_file(target / "services/only-now"), "added after the killed move");
  EXPECT_EQ(test::read_file(target / "services/nodejs/v20/bin/node"), "#!/bin/sh\necho node\n");
  EXPECT_EQ(test::read_file(target / "envs/e1/environment.json"), "{\"id\":\"e1\"}");
}

// A killed move's scratch folder names its writer's pid and start: once that pid went to
// another process (here the test's parent, started at other ticks), the folder is a dead
// move's and goes; named with that process's own start, it is a live move's and refuses.
TEST_F(DataRootMove, ADeadMovesPidReusedByAnotherProcessBlocksNothing) {
  const fs::path target = home / "target";
  const pid_t other = ::getppid();
  const auto started = read_process_stat(other);
  ASSERT_TRUE(started);
  const std::string live = fmt::format(".quoma-move.tmp-{}-{}-0badf00d", other, started->start_ticks);
  test::write_file(target / live / "services/x", "");
  auto refused = move_to(target);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "另一个迁移正在使用该目录: \"" + target.string() + "\"");
  fs::remove_all(target / live);

  const std::string dead = fmt::format(".quoma-move.tmp-{}-{}-0badf00d", other, started->start_ticks + 1);
  test::write_file(target / dead / "services/x", "");
  auto moved = move_to(target);
  ASSERT_TRUE(moved.ok()) << moved.error().full();
  EXPECT_FALSE(fs::exists(target / dead));
  EXPECT_EQ(test::read_file(target / "envs/e1/environment.json"), "{\"id\":\"e1\"}");
}

// A record left half-done moves with its ledger: in the new root the ledger names the
// copies, so the repair there removes what the run made, and the old root keeps its own.
TEST_F(DataRootMove, AHalfDoneRecordIsRepairedInTheNewRoot) {
  const fs::path record = old_root / "envs/e1/mongodb/8.2.1";
  test::write_file(record / "service.json", "{}");
  ASSERT_TRUE(lifecycle::begin_initialisation(record));
  ASSERT_TRUE(lifecycle::make_noted_folder(record, record / "data"));
  ASSERT_TRUE(lifecycle::make_noted_file(record, record / "mongod.conf", "storage: {}\n", 0644));
  const fs::path target = home / "target";
  auto moved = move_to(target);
  ASSERT_TRUE(moved.ok()) << moved.error().full();
  const fs::path copy = target / "envs/e1/mongodb/8.2.1";
  const lifecycle::ServerPlace place =
      lifecycle::ServerPlace::of(ServiceType::Mongodb, {target / "services/mongodb/8.2.1", copy}).value();
  auto repaired = lifecycle::clear_half_done(copy, place);
  ASSERT_TRUE(repaired.ok()) << repaired.error().message();
  EXPECT_FALSE(fs::exists(copy / "data"));
  EXPECT_FALSE(fs::exists(copy / "mongod.conf"));
  EXPECT_TRUE(fs::exists(record / "data")) << "the old root stays as it was";
  EXPECT_TRUE(lifecycle::half_initialised(record));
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
  // The same folder written differently: stored in its normal form, a link kept as written.
  fs::create_symlink(old_root, home / "alias");
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {old_root.string() + "/", old_root.string()},
      {(home / "." / ".quoma").string(), old_root.string()},
      {(home / "alias").string(), (home / "alias").string()},
      {(home / "alias" / "envs" / ".." / "").string(), (home / "alias").string()},
  };
  for (const auto& [spelling, stored] : spellings) {
    AppConfig next = m.get_app_config();
    next.quoma_folder = spelling;
    auto checked = m.checked_change(next);
    ASSERT_TRUE(checked.ok()) << spelling;
    EXPECT_FALSE(m.moves_data_root(*checked)) << spelling;
    ASSERT_TRUE(m.set_app_config(next).ok()) << spelling;
    EXPECT_EQ(m.get_app_config().quoma_folder, stored);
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
