// The initialisation's ledger and its repair, on real folders: what a killed run made goes
// only while it is still what the run made and holds nothing else; a parent only once
// empty; anything else refuses, naming it, and removes nothing. A ledger that cannot be
// read never counts as an empty one, and only the engine's own program counts as a stray.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <functional>

#include "manager/services/init_ledger.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using lifecycle::EntryIdentity;

class InitLedger : public ::testing::Test {
 protected:
  test::TempDir root;
  test::ScopedEnv home_env{"HOME", (root / "home").string()};
  const fs::path folder = root / "envs" / "e1" / "postgresql" / "15.6";
  const fs::path install = root / "services" / "postgresql" / "15.6";
  const lifecycle::ServerPlace place =
      lifecycle::ServerPlace::of(ServiceType::Postgresql, {install, folder, folder / "data"}).value();
  const fs::path srv = root / "srv";
  const fs::path logs = srv / "logs" / "db";
  const fs::path chosen = root / "chosen";

  void SetUp() override {
    fs::create_directories(root / "home");
    test::write_file(folder / "service.json", "{}");
  }

  // Steps of a run, in a child killed where they call killed_here(): it ends without
  // unwinding, as a kill leaves it (no scratch folder is cleared on the way out).
  [[noreturn]] static void killed_here() { ::_exit(0); }
  static void killed_run(const std::function<bool()>& steps) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(steps() ? 2 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run's steps failed";
  }

  // A log folder made with its parents, a file in it, the data folder made, and initdb's
  // output in a scratch folder, placed or not yet.
  void made_run(bool placed) {
    killed_run([&] {
      if (!lifecycle::begin_initialisation(folder) || !lifecycle::make_noted_folder(folder, logs) ||
          !lifecycle::make_noted_file(folder, logs / "error.log", "started\n", 0600) ||
          !lifecycle::make_noted_folder(folder, folder / "data"))
        return false;
      auto scratch = lifecycle::make_scratch(folder, folder / "data" / lifecycle::kFillScratch);
      if (!scratch) return false;
      test::write_file(scratch->path() / "PG_VERSION", "15");
      test::write_file(scratch->path() / "base" / "1" / "112", "x");
      if (placed && !lifecycle::place_scratch(folder, *scratch, folder / "data")) return false;
      killed_here();
    });
  }

  // An existing empty folder filled from a scratch folder, killed once it was placed.
  void filling_run() {
    fs::create_directories(chosen);
    killed_run([&] {
      if (!lifecycle::begin_initialisation(folder) || !lifecycle::note_filling(folder, chosen)) return false;
      auto scratch = lifecycle::make_scratch(folder, chosen / lifecycle::kFillScratch);
      if (!scratch) return false;
      test::write_file(scratch->path() / "PG_VERSION", "15");
      fs::create_directories(scratch->path() / "base");
      if (!lifecycle::place_scratch(folder, *scratch, chosen)) return false;
      killed_here();
    });
  }

  Status repair() { return lifecycle::clear_half_done(folder, place); }
};

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

TEST_F(InitLedger, ARepairRemovesWhatIsStillTheRunsAndRefusesTheRest) {
  struct Case {
    std::string name;
    bool placed;
    std::function<void()> after_kill;
    std::vector<fs::path> kept;
    std::vector<fs::path> gone;
    std::string refusal;  // what the refusal names; empty: repaired
  };
  const fs::path data = folder / "data";
  const Case cases[] = {
      {"untouched", true, [] {}, {folder / "service.json"}, {srv, data}, ""},
      {"killed before the data was placed", false, [] {}, {}, {srv, data}, ""},
      {"a file in a parent it made", true, [&] { test::write_file(srv / "my-backup.sql", "dump"); },
       {srv / "my-backup.sql"}, {srv / "logs", data}, ""},
      {"a folder beside the one it made", true, [&] { test::write_file(srv / "logs" / "other" / "app.log", "a"); },
       {srv / "logs" / "other" / "app.log"}, {logs, data}, ""},
      {"a file in the folder it made", true, [&] { test::write_file(logs / "app.log", "mine"); },
       {logs / "app.log", logs / "error.log", data / "PG_VERSION"}, {}, "\"" + logs.string() + "\" 中有不是初始化生成的内容: app.log"},
      {"a file beside what it placed", false, [&] { test::write_file(data / "notes", "mine"); },
       {data / "notes", data / lifecycle::kFillScratch / "PG_VERSION"}, {}, "\"" + data.string() + "\" 中"},
      {"the folder it made replaced", true,
       [&] {
         fs::remove_all(logs);
         test::write_file(logs / "error.log", "mine");
       },
       {logs / "error.log", data / "PG_VERSION"}, {}, "\"" + logs.string() + "\" 已不是上次的初始化创建的那一个"},
      {"a file it made replaced", true,
       [&] {
         fs::remove(logs / "error.log");
         test::write_file(logs / "error.log", "mine");
       },
       {logs / "error.log"}, {}, "\"" + (logs / "error.log").string() + "\" 已不是"},
      {"the folder it made now a link", true,
       [&] {
         fs::remove_all(logs);
         test::write_file(root / "elsewhere" / "keep", "mine");
         fs::create_directory_symlink(root / "elsewhere", logs);
       },
       {logs, root / "elsewhere" / "keep"}, {}, "\"" + logs.string() + "\" 已不是"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    made_run(c.placed);
    c.after_kill();
    Status st = repair();
    if (c.refusal.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().message();
      EXPECT_FALSE(lifecycle::half_initialised(folder));
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().message().find(c.refusal), std::string::npos) << st.error().message();
      EXPECT_NE(st.error().message().find("没有删除任何内容"), std::string::npos) << st.error().message();
      EXPECT_TRUE(lifecycle::half_initialised(folder)) << "the ledger stays";
    }
    for (const auto& p : c.kept) EXPECT_TRUE(present(p)) << p;
    for (const auto& p : c.gone) EXPECT_FALSE(present(p)) << p;
    fs::remove_all(srv);
    fs::remove_all(data);
    fs::remove_all(root / "elsewhere");
    fs::remove(lifecycle::init_marker(folder));
  }
}

// A folder that was there before the run: what the run put there goes, the folder stays;
// anything else there refuses, naming it.
TEST_F(InitLedger, AFilledFolderKeepsWhatTheUserPutThere) {
  filling_run();
  ASSERT_TRUE(present(chosen / "PG_VERSION"));
  ASSERT_TRUE(repair().ok());
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_TRUE(fs::is_empty(chosen));

  filling_run();
  test::write_file(chosen / "mine.txt", "mine");
  Status st = repair();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("\"" + chosen.string() + "\" 中有不是初始化生成的内容: mine.txt"), std::string::npos)
      << st.error().message();
  EXPECT_TRUE(present(chosen / "PG_VERSION"));
  EXPECT_EQ(test::read_file(chosen / "mine.txt"), "mine");
  // Once the user has moved it away, the repair goes through.
  fs::remove(chosen / "mine.txt");
  ASSERT_TRUE(repair().ok());
  EXPECT_TRUE(fs::is_empty(chosen));
}

TEST_F(InitLedger, ALedgerThatDoesNotReadFailsTheStepAndRemovesNothing) {
  const fs::path data = folder / "data";
  const fs::path marker = lifecycle::init_marker(folder);
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string refusal;
  };
  const Case cases[] = {
      {"a damaged line", [&] { test::write_file(marker, test::read_file(marker) + "made 12:x data\nmade - logs\n"); },
       "初始化记录已损坏 \"" + marker.string() + "\": 第"},
      {"an unknown kind", [&] { test::write_file(marker, test::read_file(marker) + "removed - data\nmade - x\n"); },
       "初始化记录已损坏"},
      {"a path climbing out", [&] { test::write_file(marker, test::read_file(marker) + "made - ../../../home\n"); },
       "初始化记录已损坏"},
      {"not a file", [&] { fs::remove(marker); fs::create_directory(marker); }, "无法读取初始化记录 \"" + marker.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    made_run(true);
    c.spoil();
    Status st = repair();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message().rfind(c.refusal, 0), 0u) << st.error().message();
    EXPECT_TRUE(present(data / "PG_VERSION"));
    EXPECT_TRUE(present(logs / "error.log"));
    EXPECT_TRUE(lifecycle::half_initialised(folder));
    // Never rewritten from nothing: a new run is refused while it is there.
    EXPECT_FALSE(lifecycle::begin_initialisation(folder).ok());
    fs::remove_all(marker);
    fs::remove_all(srv);
    fs::remove_all(data);
  }
}

// A kill while a line was written leaves it torn, before its act began: the rest repairs.
TEST_F(InitLedger, ATornLastLineIsPassedOver) {
  made_run(true);
  const fs::path marker = lifecycle::init_marker(folder);
  test::write_file(marker, test::read_file(marker) + "made - /srv/half");
  ASSERT_TRUE(repair().ok());
  EXPECT_FALSE(present(srv));
  EXPECT_FALSE(present(folder / "data"));
}

TEST_F(InitLedger, WhatAKillLeftBeforeItsIdentityWasListedGoesOnlyWhileEmpty) {
  const fs::path marker = lifecycle::init_marker(folder);
  for (bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "holding" : "empty");
    ASSERT_TRUE(lifecycle::begin_initialisation(folder));
    test::write_file(marker, test::read_file(marker) + "made - " + logs.string() + "\n");
    fs::create_directories(logs);
    if (holding) test::write_file(logs / "mine", "x");
    Status st = repair();
    EXPECT_EQ(st.ok(), !holding);
    EXPECT_EQ(present(logs), holding);
    if (holding) {
      EXPECT_NE(st.error().message().find("无法确认是上次的初始化创建的"), std::string::npos);
    }
    fs::remove_all(srv);
    fs::remove(marker);
  }
}

// An older release's ledger lists paths without identities: those inside the record's
// folder are its own and go; anything it names elsewhere goes only while empty; an empty
// one stands for the record folder's own layout.
TEST_F(InitLedger, AnOlderReleasesLedgerIsReadAsItWasMeant) {
  const fs::path marker = lifecycle::init_marker(folder);
  test::write_file(folder / "data" / "PG_VERSION", "15");
  test::write_file(root / "made" / "logs" / "error.log", "x");
  test::write_file(marker, "made data\nmade " + (root / "made").string() + "\n");
  Status st = repair();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find((root / "made").string()), std::string::npos) << st.error().message();
  EXPECT_TRUE(present(folder / "data" / "PG_VERSION")) << "nothing removed";

  fs::remove(root / "made" / "logs" / "error.log");
  fs::remove(root / "made" / "logs");
  ASSERT_TRUE(repair().ok());
  EXPECT_FALSE(present(folder / "data"));
  EXPECT_FALSE(present(root / "made"));

  // Names above the record's folder or the home folder are never removed.
  test::write_file(root / "home" / "precious", "mine");
  test::write_file(marker, "made /\nmade " + (root / "home").string() + "\nmade " + folder.string() + "\n");
  ASSERT_TRUE(repair().ok());
  EXPECT_EQ(test::read_file(root / "home" / "precious"), "mine");
  EXPECT_TRUE(present(folder / "service.json"));

  fs::create_directories(folder / "data");
  fs::create_directories(root / "outside");
  test::write_file(marker, "");
  const std::vector<fs::path> layout{folder / "data", root / "outside"};
  ASSERT_TRUE(lifecycle::clear_half_done(folder, place, layout).ok());
  EXPECT_FALSE(present(folder / "data"));
  EXPECT_TRUE(present(root / "outside")) << "a layout entry outside the record's folder is not its own";
}

TEST_F(InitLedger, IdentitiesCompareDeviceInodeAndBirthWhereKnown) {
  const EntryIdentity noted{2049, 77, 1'700'000'000'000'000'001};
  struct Case {
    EntryIdentity now;
    bool same;
  };
  const Case cases[] = {
      {{2049, 77, 1'700'000'000'000'000'001}, true},
      {{2049, 78, 1'700'000'000'000'000'001}, false},  // another file at the path
      {{2050, 77, 1'700'000'000'000'000'001}, false},  // another file system
      {{2049, 77, 1'700'000'000'000'000'002}, false},  // the inode number reused
      {{2049, 77, 0}, true},                           // no birth time kept here
  };
  for (const auto& c : cases) EXPECT_EQ(lifecycle::same_entry(noted, c.now), c.same) << c.now.inode << " " << c.now.born;
  EXPECT_TRUE(lifecycle::same_entry({2049, 77, 0}, {2049, 77, 5}));

  test::write_file(root / "a", "x");
  const auto a = lifecycle::identity_of(root / "a");
  ASSERT_TRUE(a);
  fs::remove(root / "a");
  test::write_file(root / "b", "keeps the old inode busy");
  test::write_file(root / "a", "x");
  EXPECT_FALSE(lifecycle::same_entry(*a, *lifecycle::identity_of(root / "a"))) << "made again is another entry";
  EXPECT_FALSE(lifecycle::identity_of(root / "missing"));
}

// A data-root move copies the record's folder: its ledger names the copies, and only
// where the original was still what it listed.
TEST_F(InitLedger, ACopiedLedgerRepairsTheCopyOnceCarried) {
  made_run(true);
  const fs::path copy = root / "new root" / "envs" / "e1" / "postgresql" / "15.6";
  fs::create_directories(copy.parent_path());
  fs::copy(folder, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const lifecycle::ServerPlace copied =
      lifecycle::ServerPlace::of(ServiceType::Postgresql, {install, copy, copy / "data"}).value();
  EXPECT_FALSE(lifecycle::clear_half_done(copy, copied).ok()) << "the copies are other entries";
  ASSERT_TRUE(lifecycle::carry_ledgers(folder, copy).ok());
  ASSERT_TRUE(lifecycle::clear_half_done(copy, copied).ok());
  EXPECT_FALSE(present(copy / "data"));
  EXPECT_TRUE(present(folder / "data" / "PG_VERSION")) << "the old root stays as it was";
  EXPECT_FALSE(present(srv)) << "the log folder outside is the one the run made";
}

TEST_F(InitLedger, AKeptLedgerTellsTheFolderTheRunMadeOrFilled) {
  filling_run();
  ASSERT_TRUE(lifecycle::end_initialisation(folder, lifecycle::MadeList::Kept));
  auto kept = lifecycle::initialised_ledger(folder);
  ASSERT_TRUE(kept && *kept);
  EXPECT_TRUE((*kept)->lists_folder(chosen));
  EXPECT_FALSE((*kept)->lists_folder(root.path()));
  fs::create_directories(chosen / "inner");
  EXPECT_FALSE((*kept)->lists_folder(chosen / "inner")) << "a folder below the filled one is another";
  fs::rename(chosen, root / "moved away");
  fs::create_directories(chosen);
  EXPECT_FALSE((*kept)->lists_folder(chosen)) << "another folder at the path";
  // Whether the run made or filled a path stays known when nothing is there now.
  fs::remove_all(chosen);
  EXPECT_TRUE(lifecycle::kept_initialisation_of(folder, chosen));
  EXPECT_FALSE(lifecycle::kept_initialisation_of(folder, root / "moved away"));
  test::write_file(lifecycle::initialised_list(folder), "garbage\n");
  EXPECT_FALSE(lifecycle::initialised_ledger(folder).ok());
  EXPECT_TRUE(lifecycle::kept_initialisation_of(folder, root / "moved away"));
}

// Strays are the engine's own program alone: another installed program working in the
// record's folder (a Node.js version's node) runs on.
TEST_F(InitLedger, OnlyTheEnginesOwnProgramIsAStray) {
  const fs::path node = root / "services" / "nodejs" / "20.11.1" / "bin" / "node";
  for (const fs::path& program : {install / "bin" / "postgres", node}) {
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
  }
  made_run(true);
  auto start = [&](const fs::path& program, const fs::path& cwd) {
    run_control::Launch launch;
    launch.argv = {program.string(), "600"};
    launch.log_file = root / (program.filename().string() + ".log");
    launch.cwd = cwd;
    auto pid = run_control::start_detached(launch);
    EXPECT_TRUE(pid);
    return pid ? *pid : 0;
  };
  const pid_t engine = start(install / "bin" / "postgres", folder / "data");
  // A folder the run made outside the record's is searched too.
  const pid_t engine_in_logs = start(install / "bin" / "postgres", logs);
  const pid_t in_record = start(node, folder);
  const pid_t in_logs = start(node, logs);
  const auto runs = [](pid_t pid, const fs::path& program) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program;
  };
  ASSERT_TRUE(test::eventually([&] {
    return runs(engine, install / "bin" / "postgres") && runs(engine_in_logs, install / "bin" / "postgres") &&
           runs(in_logs, node);
  }));
  ASSERT_TRUE(repair().ok());
  EXPECT_FALSE(run_control::process_alive(engine));
  EXPECT_FALSE(run_control::process_alive(engine_in_logs));
  EXPECT_TRUE(run_control::process_alive(in_record));
  EXPECT_TRUE(run_control::process_alive(in_logs));
  for (pid_t pid : {in_record, in_logs}) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace quoma
