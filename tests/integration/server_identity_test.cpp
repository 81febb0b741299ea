// What runs decides, the pid file is a hint: a record's server is found by the identity
// table whatever its pid file says (emptied, garbage, gone, an hour off after a step of
// the wall clock, naming a backend), never taken for a leftover, and its pid file is
// written anew without following what was laid in its place; a pid file naming any other
// process finds nothing and ends nothing; a postmaster is the record's only with the
// record's own arguments. A small Python server stands in for mongod and postgres.
#include "manager/services/record_store.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/server_pid_file.hpp"
#include "manager/services/server_policy.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace quoma::lifecycle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Listens on an ephemeral loopback port (unless argv[1] is "quiet"), forks a worker that
// closes the listener (as a postmaster's backends do), writes "<pid> <worker> <port>" to
// argv[2], and waits.
constexpr const char* kServer = R"py(#!/usr/bin/python3
import os, socket, sys, time
s = None
if sys.argv[1] != "quiet":
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
worker = os.fork()
if worker == 0:
    if s:
        s.close()
    while True:
        time.sleep(1)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write("%d %d %d" % (os.getpid(), worker, s.getsockname()[1] if s else 0))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
while True:
    time.sleep(1)
)py";

struct Started {
  pid_t server = -1, worker = -1;
  int port = 0;
};

class IdentityFirst : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install / "bin");
    test::write_file(install / "bin" / "mongod", kServer);
    fs::permissions(install / "bin" / "mongod", fs::perms::owner_all);
    fs::copy_file("/bin/sleep", install / "bin" / "mongo-client");
    fs::create_directories(record);
    fs::create_directories(other);
    fs::create_directories(user_file.parent_path());
    test::write_file(user_file, "the user's notes\n");
  }
  void TearDown() override {
    for (pid_t pid : spawned) ::kill(pid, SIGKILL);
  }

  pid_t spawn(const fs::path& cwd, std::vector<std::string> argv) {
    ProcessOptions o;
    o.argv = std::move(argv);
    o.cwd = cwd.string();
    auto pid = spawn_detached(o, ChildStdio::Null);
    EXPECT_TRUE(pid.ok());
    if (pid) spawned.push_back(*pid);
    return pid ? *pid : -1;
  }
  Started start_server(const fs::path& cwd, const std::string& how = "listen") {
    const fs::path report = dir.path() / ("report-" + std::to_string(spawned.size()));
    spawn(cwd, {(install / "bin" / "mongod").string(), how, report.string()});
    Started s;
    EXPECT_TRUE(test::eventually([&] { return fs::exists(report); })) << "the server did not start";
    std::istringstream(test::read_file(report)) >> s.server >> s.worker >> s.port;
    spawned.push_back(s.worker);
    return s;
  }
  void name_in_pid_file(pid_t pid) { test::write_file(place.pid_file(), std::to_string(pid) + "\n"); }
  bool alive(pid_t pid) const { return ::kill(pid, 0) == 0 && run_control::process_alive(pid); }

  test::TempDir dir;
  const fs::path install = dir.path() / "services" / "mongodb" / "1.0";
  const fs::path record = dir.path() / "envs" / "e1" / "mongodb" / "1.0";
  const fs::path other = dir.path() / "envs" / "e2" / "mongodb" / "1.0";
  const fs::path user_file = dir.path() / "user" / "notes.txt";
  const ServerPlace place = ServerPlace::of(ServiceType::Mongodb, {install, record}).value();
  std::vector<pid_t> spawned;
};

TEST_F(IdentityFirst, AStepOfTheWallClockNeverMakesARunningServerStoppedOrALeftover) {
  // One that answers, and one known by its pid file alone (a server still starting).
  for (const char* how : {"listen", "quiet"}) {
    const Started s = start_server(record, how);
    // The pid file's time against the server's start as a step of the wall clock leaves
    // it, whether the step came before the server started or after.
    for (std::chrono::seconds offset : {-3600s, 3600s, -3s, 0s}) {
      SCOPED_TRACE(testing::Message() << how << ", pid file " << offset.count() << " s off");
      name_in_pid_file(s.server);
      fs::last_write_time(place.pid_file(), fs::file_time_type::clock::now() + offset);
      EXPECT_EQ(server_pid(place), s.server);
      EXPECT_EQ(find_running(place), s.server);
      EXPECT_EQ(end_leftovers(place).ended, std::vector<pid_t>{});
      EXPECT_TRUE(alive(s.server) && alive(s.worker));
    }
    ::kill(s.server, SIGKILL);
    ::kill(s.worker, SIGKILL);
    ASSERT_TRUE(run_control::wait_for_exit(s.worker, 30s));
  }
}

TEST_F(IdentityFirst, WhateverThePidFileSaysTheRecordsRunningServerIsFoundAndKept) {
  const Started s = start_server(record);
  const Started neighbour = start_server(other);
  const pid_t unrelated = spawn(dir.path(), {"/bin/sleep", "300"});
  const struct {
    const char* what;
    std::string text;
    bool named;
  } cases[] = {
      {"its pid", std::to_string(s.server) + "\n", true},
      {"its worker's pid", std::to_string(s.worker) + "\n", false},
      {"another record's server", std::to_string(neighbour.server) + "\n", false},
      {"an unrelated process", std::to_string(unrelated) + "\n", false},
      {"empty", "", false},
      {"garbage", "not a pid\n\xff\n", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(place.pid_file());
    if (std::string(c.what) != "nothing") test::write_file(place.pid_file(), c.text);
    EXPECT_EQ(server_pid(place), s.server);
    EXPECT_EQ(find_running(place), s.server);
    EXPECT_EQ(find_leftover(place), std::nullopt);
    EXPECT_EQ(end_leftovers(place).ended, std::vector<pid_t>{});
    EXPECT_EQ(server_to_act_on(place), s.server);
    EXPECT_EQ(test::read_file(place.pid_file()), std::to_string(s.server) + "\n");
    for (pid_t pid : {s.server, s.worker, neighbour.server, neighbour.worker, unrelated}) EXPECT_TRUE(alive(pid)) << pid;
  }
}

TEST_F(IdentityFirst, APidNamingAnyOtherProcessFindsNothingAndEndsNothing) {
  // No server of the record runs; its pid file names processes a reused pid could have
  // gone to.
  const Started neighbour = start_server(other);
  const pid_t client = spawn(record, {(install / "bin" / "mongo-client").string(), "300"});
  const pid_t unrelated = spawn(record, {"/bin/sleep", "300"});
  for (pid_t pid : {neighbour.server, neighbour.worker, client, unrelated}) {
    SCOPED_TRACE(pid);
    name_in_pid_file(pid);
    EXPECT_EQ(find_running(place), std::nullopt);
    EXPECT_EQ(find_leftover(place), std::nullopt);
    EXPECT_EQ(server_to_act_on(place), std::nullopt);
    EXPECT_EQ(end_leftovers(place).ended, std::vector<pid_t>{});
    for (pid_t p : {neighbour.server, neighbour.worker, client, unrelated}) EXPECT_TRUE(alive(p)) << p;
  }
}

TEST_F(IdentityFirst, WhatADeadOrSilentServerLeftIsALeftover) {
  // A server killed hard: its worker answers nothing and is ended.
  const Started killed = start_server(record);
  name_in_pid_file(killed.server);
  ::kill(killed.server, SIGKILL);
  ASSERT_TRUE(run_control::wait_for_exit(killed.server, 30s));
  EXPECT_EQ(find_running(place), std::nullopt);
  EXPECT_EQ(find_leftover(place), killed.worker);
  EXPECT_EQ(end_leftovers(place).ended, std::vector<pid_t>{killed.worker});
  EXPECT_FALSE(alive(killed.worker));

  // A server that listens on nothing yet (a recovery, a start killed as it began): the
  // record's server whatever its pid file says, never a leftover; stopped by a signal, it
  // is told as not answering.
  const Started quiet = start_server(record, "quiet");
  for (bool named : {true, false}) {
    SCOPED_TRACE(named);
    if (named) name_in_pid_file(quiet.server);
    else fs::remove(place.pid_file());
    EXPECT_EQ(find_running(place), quiet.server);
    EXPECT_EQ(find_leftover(place), std::nullopt);
    EXPECT_EQ(end_leftovers(place).ended, std::vector<pid_t>{});
    EXPECT_EQ(server_state(find_running(place)), "starting");
  }
  ASSERT_EQ(::kill(quiet.server, SIGSTOP), 0);
  EXPECT_TRUE(test::eventually([&] { return server_state(quiet.server) == std::string_view("notAnswering"); }));
  EXPECT_EQ(find_running(place), quiet.server);
  ::kill(quiet.server, SIGCONT);
  EXPECT_TRUE(alive(quiet.server) && alive(quiet.worker));
}

TEST_F(IdentityFirst, APostmasterOnADataFolderTwoRecordsNameIsOnlyTheRecordsItsArgumentsName) {
  // Its socket folder names the record (spelt through a link or not); to the other record it
  // is neither a server nor a leftover. Once it is
  // killed, its backend is both records' leftover, found by the folder.
  fs::copy_file(install / "bin" / "mongod", install / "bin" / "postgres");
  const fs::path data = dir.path() / "shared";
  fs::create_directories(data);
  const fs::path linked = dir.path() / "linked-record";
  fs::create_directory_symlink(record, linked);
  struct Case {
    const char* tie;
    std::vector<std::string> mine, theirs, started_with;
  };
  const Case cases[] = {
      {"socket folder",
       {"-k", socket_directories_value(record)},
       {"-k", socket_directories_value(other)},
       {"-p", "5901", "-k", socket_directories_value(record)}},
      {"socket folder through a link",
       {"-k", socket_directories_value(record)},
       {"-k", socket_directories_value(other)},
       {"-k", socket_directories_value(linked)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tie);
    const auto mine = ServerPlace::of(ServiceType::Postgresql, {install, record, data, {}, {}, c.mine}).value();
    const auto theirs = ServerPlace::of(ServiceType::Postgresql, {install, other, data, {}, {}, c.theirs}).value();
    const fs::path report = dir.path() / (std::string("pg-") + c.tie);
    std::vector<std::string> argv{(install / "bin" / "postgres").string(), "listen", report.string(), "-D", data.string()};
    argv.insert(argv.end(), c.started_with.begin(), c.started_with.end());
    spawn(data, argv);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(report); }));
    Started s;
    std::istringstream(test::read_file(report)) >> s.server >> s.worker >> s.port;
    spawned.push_back(s.worker);
    test::write_file(mine.pid_file(), std::to_string(s.server) + "\n");
    for (bool named : {true, false}) {
      SCOPED_TRACE(named);
      if (!named) fs::remove(mine.pid_file());
      EXPECT_EQ(find_running(mine), s.server);
      EXPECT_EQ(find_leftover(mine), std::nullopt);
      EXPECT_EQ(find_running(theirs), std::nullopt);
      EXPECT_EQ(find_running_or_left(theirs), std::nullopt);
      EXPECT_EQ(end_leftovers(theirs).ended, std::vector<pid_t>{});
      EXPECT_TRUE(alive(s.server) && alive(s.worker));
    }
    ::kill(s.server, SIGKILL);
    ASSERT_TRUE(run_control::wait_for_exit(s.server, 30s));
    EXPECT_EQ(find_leftover(mine), s.worker);
    EXPECT_EQ(find_running_or_left(theirs), s.worker);
    EXPECT_EQ(end_leftovers(theirs).ended, std::vector<pid_t>{s.worker});
  }
}

TEST_F(IdentityFirst, WhatWasLaidInPlaceOfThePidFileIsReplacedNeverFollowed) {
  const Started s = start_server(record);
  const fs::path pid_file = place.pid_file();
  enum Outcome { Rewritten, Kept };
  const struct {
    const char* what;
    std::function<void()> lay;
    Outcome outcome;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(pid_file.c_str(), 0600), 0); }, Rewritten},
      {"a link to the user's file", [&] { fs::create_symlink(user_file, pid_file); }, Rewritten},
      {"a hard link to the user's file", [&] { fs::create_hard_link(user_file, pid_file); }, Rewritten},
      {"the right pid with a second name", [&] {
         test::write_file(pid_file, std::to_string(s.server) + "\n");
         fs::create_hard_link(pid_file, dir.path() / "user" / "second-name");
       }, Rewritten},
      {"an empty folder", [&] { fs::create_directory(pid_file); }, Rewritten},
      {"a folder holding a file", [&] {
         fs::create_directory(pid_file);
         test::write_file(pid_file / "keep.txt", "keep");
       }, Kept},
      {"a file larger than any pid file", [&] { test::write_file(pid_file, std::string(1 << 20, 'x')); }, Kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.path() / "user" / "second-name");
    fs::remove_all(pid_file);
    c.lay();
    EXPECT_EQ(server_to_act_on(place), s.server);
    const auto status = fs::symlink_status(pid_file);
    if (c.outcome == Rewritten) {
      EXPECT_TRUE(fs::is_regular_file(status));
      EXPECT_EQ(fs::hard_link_count(pid_file), 1u);
      EXPECT_EQ(test::read_file(pid_file), std::to_string(s.server) + "\n");
    } else {
      EXPECT_FALSE(put_pid_file_right(place, s.server).ok());
      EXPECT_TRUE(fs::is_directory(status) ? test::read_file(pid_file / "keep.txt") == "keep"
                                           : fs::file_size(pid_file) == 1u << 20)
          << "left as it was";
    }
    EXPECT_EQ(test::read_file(user_file), "the user's notes\n");
  }
}

TEST_F(IdentityFirst, AStatusPollPutsThePidFileRightOnlyWhileNobodyHoldsTheRecord) {
  const Started s = start_server(record);
  fs::remove(place.pid_file());
  {
    auto held = lock_record(record, 0ms);  // a start or a stop under way
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(polled_server(place), s.server);
    EXPECT_FALSE(fs::exists(place.pid_file()));
  }
  EXPECT_EQ(polled_server(place), s.server);
  EXPECT_EQ(test::read_file(place.pid_file()), std::to_string(s.server) + "\n");
}

TEST_F(IdentityFirst, APostmasterPidFileIsRebuiltFromTheRunningProcess) {
  // The postmaster's own lines: it reads back its pid, and its port and state are what the
  // lifecycle reads; no shared memory segment of its own, so that line stays empty.
  fs::copy_file(install / "bin" / "mongod", install / "bin" / "postgres");
  const fs::path data = record / "data";
  fs::create_directories(data);
  const ServerPlace pg = ServerPlace::of(ServiceType::Postgresql, {install, record, data}).value();
  const fs::path report = dir.path() / "pg-report";
  spawn(data, {(install / "bin" / "postgres").string(), "listen", report.string()});
  ASSERT_TRUE(test::eventually([&] { return fs::exists(report); }));
  Started s;
  std::istringstream(test::read_file(report)) >> s.server >> s.worker >> s.port;
  spawned.push_back(s.worker);
  EXPECT_EQ(server_to_act_on(pg), s.server);
  std::vector<std::string> lines;
  std::istringstream text(test::read_file(pg.pid_file()));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u) << test::read_file(pg.pid_file());
  EXPECT_EQ(lines[0], std::to_string(s.server));
  EXPECT_EQ(lines[1], data.string());
  EXPECT_EQ(lines[3], std::to_string(s.port));
  EXPECT_EQ(lines[5], "127.0.0.1");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "ready   ");
  const auto started = run_control::process_start_time(s.server);
  ASSERT_TRUE(started.has_value());
  EXPECT_NEAR(std::stod(lines[2]), *started, 2.0);
}

}  // namespace
}  // namespace quoma::lifecycle
