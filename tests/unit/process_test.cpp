#include "core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ProcessRunner, CapturesBothStreamsWhileFeedingLargeStdin) {
  // The child echoes 1 MiB of stdin to stdout and writes 1.5 MiB to stderr as it goes: a
  // runner that writes all of stdin before reading would deadlock on full pipes.
  std::string input(1 << 20, 'x');
  ProcessOptions o;
  o.argv = {"sh", "-c", "head -c 1572864 /dev/zero | tr '\\0' e >&2 & tee /dev/null; wait"};
  o.stdin_data = input;
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), input.size());
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err.size(), 1572864u);
}

TEST(ProcessRunner, ReportsExitCodeSignalAndMissingProgram) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    int signal;
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 7"}, 7, 0},
      {{"sh", "-c", "kill -TERM $$"}, -1, SIGTERM},
      {{"true"}, 0, 0},
  };
  for (const auto& c : cases) {
    ProcessOptions o;
    o.argv = c.argv;
    auto r = run_process(o);
    ASSERT_TRUE(r.ok()) << c.argv.back();
    EXPECT_EQ(r->exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(r->term_signal, c.signal) << c.argv.back();
  }
  ProcessOptions missing;
  missing.argv = {"quoma-no-such-program"};
  auto r = run_process(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("quoma-no-such-program"), std::string::npos);
}

TEST(ProcessRunner, ArgumentsAreNeverInterpretedByAShell) {
  test::TempDir dir;
  ProcessOptions o;
  o.argv = {"echo", "$(touch pwned)", "; rm -rf /", "`id`"};
  o.cwd = dir.path().string();
  auto r = run_process(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "$(touch pwned) ; rm -rf / `id`\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ProcessRunner, EnvironmentChangesAndWorkingFolder) {
  test::TempDir dir;
  test::ScopedEnv keep("QUOMA_TEST_DROPPED", "old");
  ProcessOptions o;
  o.argv = {"sh", "-c", "echo \"$QUOMA_TEST_SET|${QUOMA_TEST_DROPPED:-none}|$(pwd)\""};
  o.env_set = {{"QUOMA_TEST_SET", "a b"}};
  o.env_unset = {"QUOMA_TEST_DROPPED"};
  o.cwd = dir.path().string();
  auto r = run_process(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|none|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessRunner, TimeoutKillsTheWholeGroup) {
  ProcessOptions o;
  // The grandchild keeps the output pipe open; the time-out must still end the run.
  o.argv = {"sh", "-c", "sleep 30 & sleep 30"};
  o.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = run_process(o);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessRunner, TimeLimitHoldsUntilTheChildIsReaped) {
  // The child closes its output at once and goes on running: the limit must still end it,
  // whether its output is captured or goes to a file, and so must a stop check.
  test::TempDir dir;
  struct Case {
    const char* name;
    bool to_file;
    bool stop_check;
  };
  for (const auto& c : {Case{"captured", false, false}, Case{"to a file", true, false}, Case{"stop check", false, true}}) {
    ProcessOptions o;
    o.argv = {"sh", "-c", "exec >&- 2>&- </dev/null; sleep 30"};
    if (c.to_file) o.output_file = (dir / "out.log").string();
    if (c.stop_check) {
      auto until = std::chrono::steady_clock::now() + 300ms;
      o.should_stop = [until] { return std::chrono::steady_clock::now() >= until; };
    } else {
      o.timeout = 300ms;
    }
    auto start = std::chrono::steady_clock::now();
    auto r = run_process(o);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->timed_out, !c.stop_check) << c.name;
    EXPECT_EQ(r->stopped, c.stop_check) << c.name;
    EXPECT_EQ(r->term_signal, SIGKILL) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
  }
}

// The descriptors a process holds, by number, with what each names.
std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> out;
  const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    out[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), ec).string();
  return out;
}

// What `pid` holds once it has settled: the program's own start-up opens and closes files
// (sleep reads the locale), while a descriptor it inherited stays for good.
std::map<int, std::string> settled_descriptors_of(pid_t pid, const std::map<int, std::string>& expected) {
  std::map<int, std::string> held;
  test::eventually([&] { return (held = descriptors_of(pid)) == expected; });
  return held;
}

TEST(ProcessRunner, ChildrenGetNoDescriptorAbove2EvenWithoutCloseOnExec) {
  // Descriptors of ours that are not close-on-exec, as a library or a stream opens them.
  test::TempDir dir;
  std::ofstream stream(dir / "stream.txt");
  UniqueFd plain(::open((dir / "plain.txt").c_str(), O_WRONLY | O_CREAT, 0600));
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd pipe_read(fds[0]), pipe_write(fds[1]);
  ASSERT_TRUE(stream && plain.valid() && sock.valid());

  ProcessOptions run;
  run.argv = {"sh", "-c", "ls /proc/$$/fd; true"};  // the shell's own, not ls's
  auto listed = run_process(run);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->out, "0\n1\n2\n");

  ProcessOptions server;
  server.argv = {"sleep", "30"};
  server.output_file = (dir / "server.log").string();
  for (auto stdio : {ChildStdio::Null, ChildStdio::LogFile}) {
    auto pid = spawn_detached(server, stdio);
    ASSERT_TRUE(pid.ok()) << pid.error().full();
    const std::string out = stdio == ChildStdio::LogFile ? (dir / "server.log").string() : "/dev/null";
    const std::map<int, std::string> standard{{0, "/dev/null"}, {1, out}, {2, out}};
    auto held = settled_descriptors_of(*pid, standard);
    ::kill(*pid, SIGKILL);
    EXPECT_EQ(held, standard);
  }
}

TEST(ProcessRunner, ChildStartsWithDefaultSignalsAndEmptyMask) {
  // A server inheriting a blocked or ignored SIGTERM could never be stopped.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  auto previous = ::signal(SIGINT, SIG_IGN);
  ProcessOptions o;
  o.argv = {"sh", "-c", "grep -E '^(SigBlk|SigIgn)' /proc/self/status"};
  auto r = run_process(o);
  ::signal(SIGINT, previous);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.ok());
  auto mask_of = [&](const std::string& key) {
    auto at = r->out.find(key + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(r->out.substr(at + key.size() + 2, 16), nullptr, 16);
  };
  auto bit = [](int sig) { return 1ull << (sig - 1); };
  EXPECT_EQ(mask_of("SigBlk") & bit(SIGTERM), 0u) << r->out;
  EXPECT_EQ(mask_of("SigIgn") & bit(SIGINT), 0u) << r->out;
}

bool is_zombie_or_gone(pid_t pid) {
  std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

TEST(ProcessRunner, DetachedServerRunsInOwnSessionAndIsReaped) {
  ProcessOptions o;
  o.argv = {"sleep", "0.3"};
  auto pid = spawn_detached(o, ChildStdio::Null);
  ASSERT_TRUE(pid.ok()) << pid.error().full();
  EXPECT_EQ(::getsid(*pid), *pid);
  // Once it ends, the reaper collects it: /proc entry disappears, no zombie stays.
  EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }))
      << "detached child left as a zombie";
  EXPECT_TRUE(is_zombie_or_gone(*pid));
}

TEST(ProcessRunner, ProgramLookup) {
  EXPECT_TRUE(program_exists("sh"));
  EXPECT_TRUE(program_exists("/bin/sh"));
  EXPECT_FALSE(program_exists("quoma-no-such-program"));
  EXPECT_FALSE(program_exists(""));
}

}  // namespace
}  // namespace quoma
