// What a record leaves running when its server is killed, found by the record's own
// identity and ended; and signals that reach only the processes they were meant for, even
// when a pid, or a process group's id, went to another process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_policy.hpp"
#include "support/temp_dir.hpp"

namespace quoma::run_control {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A server that forks `argv[2]` workers (the last one ignoring SIGQUIT), writes their pids
// to argv[1] once all run, and waits; its workers keep its working folder, as a
// postmaster's backends do.
constexpr const char* kForkingServer = R"py(#!/usr/bin/python3
import os, signal, sys, time
pids = []
for i in range(int(sys.argv[2])):
    pid = os.fork()
    if pid == 0:
        if i == int(sys.argv[2]) - 1:
            signal.signal(signal.SIGQUIT, signal.SIG_IGN)
        while True:
            time.sleep(1)
    pids.append(pid)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(" ".join(map(str, pids)))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    time.sleep(1)
)py";

// Waits (bounded) until `path` exists; its text.
std::string wait_for_file(const fs::path& path) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    if (fs::exists(path, ec)) return test::read_file(path);
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

std::vector<pid_t> pids_in(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

TEST(LeftoverProcesses, AKilledServersWorkersAreFoundByTheirFolderAndEndedAlone) {
  test::TempDir dir;
  const fs::path root = dir.path() / "install";
  fs::create_directories(root / "bin");
  const fs::path program = root / "bin" / "demo-server";
  test::write_file(program, kForkingServer);
  fs::permissions(program, fs::perms::owner_all);
  fs::copy_file("/bin/sleep", root / "bin" / "demo-client");
  const fs::path data = dir.path() / "data", other = dir.path() / "other";
  fs::create_directories(data);
  fs::create_directories(other);

  auto spawn_in = [](const fs::path& cwd, std::vector<std::string> argv) {
    ProcessOptions o;
    o.argv = std::move(argv);
    o.cwd = cwd.string();
    auto pid = spawn_detached(o, ChildStdio::Null);
    EXPECT_TRUE(pid.ok());
    return pid ? *pid : -1;
  };
  const pid_t server = spawn_in(data, {program.string(), (dir.path() / "workers").string(), "3"});
  // Another record's server of the same program, and a client of the install working in
  // the record's folder: neither is the record's.
  const pid_t neighbour = spawn_in(other, {program.string(), (dir.path() / "neighbour").string(), "1"});
  const pid_t client = spawn_in(data, {(root / "bin" / "demo-client").string(), "300"});
  const auto workers = pids_in(wait_for_file(dir.path() / "workers"));
  const auto neighbours = pids_in(wait_for_file(dir.path() / "neighbour"));
  ASSERT_EQ(workers.size(), 3u);
  ASSERT_EQ(neighbours.size(), 1u);
  ::kill(server, SIGKILL);
  ASSERT_TRUE(wait_for_exit(server, 30s));

  ServerIdentity identity{program, root, data, {}};
  identity.program_only = true;
  std::vector<pid_t> found;
  for (const auto& p : leftovers(identity)) found.push_back(p.pid());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, workers);

  // SIGQUIT as a postmaster's immediate shutdown sends it; the worker that ignores it is
  // killed after the grace.
  const auto started = std::chrono::steady_clock::now();
  auto [ended, survived] = end_processes(leftovers(identity), {SIGQUIT, 1s, std::nullopt, 0s});
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, workers);
  EXPECT_TRUE(survived.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  for (pid_t w : workers) EXPECT_FALSE(process_alive(w)) << w;
  EXPECT_TRUE(leftovers(identity).empty());
  for (pid_t p : {client, neighbour, neighbours.front()}) EXPECT_TRUE(process_alive(p)) << p;
  for (pid_t p : {client, neighbour, neighbours.front()}) ::kill(p, SIGKILL);
}

// The gtest case again in a PID namespace of its own (tests/rig/sandbox.sh, as root), where
// a pid can be handed out on purpose; true when already inside.
bool in_pid_namespace() {
  if (std::getenv("QUOMA_IN_SANDBOX")) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const fs::path binary_dir = QUOMA_BINARY_DIR;
  const fs::path self = fs::read_symlink("/proc/self/exe").lexically_relative(binary_dir);
  ProcessOptions o;
  o.argv = {"bash", std::string(QUOMA_SOURCE_DIR) + "/tests/rig/sandbox.sh", "--root", "--", "sh", "-c",
            "exec \"$QUOMA_BINARY_DIR/$0\" \"$@\"", self.string(), "--gtest_filter=" + filter};
  o.env_set = {{"QUOMA_BINARY_DIR", binary_dir.string()}, {"QUOMA_SOURCE_DIR", QUOMA_SOURCE_DIR}};
  o.timeout = 300s;
  auto run = run_process(o);
  if (!run) {
    ADD_FAILURE() << "the sandbox did not start: " << run.error().full();
    return false;
  }
  EXPECT_TRUE(run->success() && run->out.find("[  PASSED  ] 1 test.") != std::string::npos)
      << "inside the namespace (exit " << run->exit_code << "):\n" << run->out << run->err;
  return false;
}

// A child of ours that leads a process group of its own, with a member that is not its
// child's pid; both wait for signals. With a report descriptor, each answers SIGUSR1 by
// writing a byte to it.
struct Group {
  pid_t leader = -1;
  pid_t member = -1;
};
int pinned_signals_report_fd = -1;
void pinned_signals_report(int) { (void)::write(pinned_signals_report_fd, "!", 1); }
Group start_group(int report = -1) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return {};
  pid_t leader = ::fork();
  if (leader == 0) {
    ::setsid();
    // Before the member's fork, which inherits it: both answer from their first moment.
    if (report >= 0) {
      pinned_signals_report_fd = report;
      ::signal(SIGUSR1, pinned_signals_report);
    }
    pid_t member = ::fork();
    if (member == 0) {
      for (;;) ::pause();
    }
    (void)::write(ready[1], &member, sizeof member);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pid_t member = -1;
  if (::read(ready[0], &member, sizeof member) != sizeof member) member = -1;
  ::close(ready[0]);
  return {leader, member};
}

// Ends a group of ours and reaps its leader.
void end_group(const Group& g) {
  ::kill(-g.leader, SIGKILL);
  ::waitpid(g.leader, nullptr, 0);
}

TEST(PinnedSignals, AGroupWhoseLeadersPidWasReusedIsNeverSignalled) {
  if (!in_pid_namespace()) return;
  // The leader noted at first sight, as a stop notes a server's helpers.
  Group noted = start_group();
  ASSERT_GT(noted.member, 0);
  auto pinned = PinnedProcess::pin(noted.leader);
  ASSERT_TRUE(pinned.has_value());
  end_group(noted);
  ASSERT_FALSE(pinned->alive());

  // A user's job leader takes the very pid, with a member in its group.
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  Group reused;
  for (int attempt = 0; attempt < 5 && reused.leader != noted.leader; ++attempt) {
    if (reused.leader > 0) end_group(reused);
    std::ofstream("/proc/sys/kernel/ns_last_pid") << noted.leader - 1;
    reused = start_group(report[1]);
  }
  ::close(report[1]);
  UniqueFd answers(report[0]);
  ASSERT_EQ(reused.leader, noted.leader) << "the namespace did not hand the pid out again";
  ASSERT_EQ(::getpgid(reused.member), noted.leader);

  pinned->kill_with_group();
  EXPECT_FALSE(pinned->signal(SIGKILL));
  // Had a SIGKILL reached them, they would die before handling a later signal: both
  // answering SIGUSR1 shows that none did (a killed group closes the pipe instead).
  ::kill(reused.leader, SIGUSR1);
  ::kill(reused.member, SIGUSR1);
  std::string heard;
  char byte = 0;
  while (heard.size() < 2) {
    pollfd p{answers.get(), POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1 || ::read(answers.get(), &byte, 1) != 1) break;
    heard += byte;
  }
  EXPECT_EQ(heard, "!!") << "the group that took the noted leader's pid was signalled";
  end_group(reused);

  // While the pinned leader lives, its whole group goes with it.
  Group live = start_group();
  auto leader = PinnedProcess::pin(live.leader);
  ASSERT_TRUE(leader.has_value());
  UniqueFd live_member(open_pidfd(live.member));
  leader->kill_with_group();
  pollfd p{live_member.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the live leader's group member was not killed";
  ::waitpid(live.leader, nullptr, 0);
}

// A process that outlives every signal (one this user may not signal) is reported as
// surviving, never as ended. Run as root, the case runs again as an unprivileged user
// against a process of root's.
TEST(EndProcesses, OneThatSurvivesItsEndIsReportedSo) {
  const char* target_text = std::getenv("QUOMA_SURVIVOR_TARGET");
  if (target_text == nullptr && ::geteuid() == 0) {
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(sleeper, 0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ProcessOptions o;
    o.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", fs::read_symlink("/proc/self/exe").string(),
              std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
    o.env_set = {{"QUOMA_SURVIVOR_TARGET", std::to_string(sleeper)}, {"TMPDIR", "/tmp"}};
    o.timeout = 120s;
    auto run = run_process(o);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    ASSERT_TRUE(run) << run.error().full();
    EXPECT_TRUE(run->success() && run->out.find("[  PASSED  ] 1 test.") != std::string::npos)
        << "as an unprivileged user (exit " << run->exit_code << "):\n" << run->out << run->err;
    return;
  }
  const pid_t target = target_text ? static_cast<pid_t>(std::atoi(target_text)) : 1;
  struct stat owner {};
  ASSERT_EQ(::stat(fmt::format("/proc/{}", target).c_str(), &owner), 0);
  // Only a process this user cannot signal: the check must never end a real one.
  if (owner.st_uid == ::geteuid() || ::geteuid() == 0) GTEST_SKIP() << "no process here that this user cannot signal";
  auto pinned = PinnedProcess::pin(target);
  ASSERT_TRUE(pinned);
  std::vector<PinnedProcess> processes;
  processes.push_back(std::move(*pinned));
  const auto [ended, survived] = end_processes(std::move(processes), {SIGTERM, 0s, std::nullopt, 0s});
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(survived, std::vector<pid_t>{target});
  EXPECT_TRUE(process_alive(target));
  // What a start or stop reply adds, and a start stops there.
  EXPECT_EQ(lifecycle::leftovers_note({ended, survived}), fmt::format(" (上次留下的进程 {} 没有结束)", target));
}

}  // namespace
}  // namespace quoma::run_control
