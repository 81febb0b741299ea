// Run control against real processes: small Python servers installed in a temporary
// "install folder", started, waited for, found again and stopped as the server services do.
#include "manager/services/run_control.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace quoma::run_control {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A server script: listens on the port of argv[1] (0: none) or on the unix socket
// argv[2] when given, writes "ready" to its log, and reacts to SIGTERM as argv[3] says
// ("exit" or "ignore"; "greet" exits too and sends a first byte to each connection). "fail" as argv[1] writes a reason and exits 3 at once.
constexpr const char* kServer = R"py(#!/usr/bin/python3
import os, signal, socket, sys, time
mode = sys.argv[3] if len(sys.argv) > 3 else "exit"
if sys.argv[1] == "fail":
    print("bind: Address already in use (port 4242)", file=sys.stderr, flush=True)
    sys.exit(3)
if mode == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
else:
    signal.signal(signal.SIGTERM, lambda *a: (print("shutting down", flush=True), sys.exit(0)))
time.sleep(0.2)
if len(sys.argv) > 2 and sys.argv[2]:
    s = socket.socket(socket.AF_UNIX)
    os.chdir(os.path.dirname(sys.argv[2]))
    s.bind(os.path.basename(sys.argv[2]))
else:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    if mode == "greet":
        c.sendall(b"\x0a")
    c.close()
)py";

// Each test gets its own temporary folder with the script installed as
// services/demo/1.0/bin/demo-server. `identity` describes that program and its install folder; the
// searches and stops below accept a process only if it matches.
class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "services" / "demo" / "1.0";
    fs::create_directories(root / "bin");
    program = root / "bin" / "demo-server";
    test::write_file(program, kServer);
    // The script is executed directly through its first line, so it needs the execute bit.
    fs::permissions(program, fs::perms::owner_all);
    identity = {program, root, std::nullopt, {}};
  }

  // `args` become sys.argv[1] onwards in the script: port, socket path, mode. The data and
  // data/logs folders are not made here, so starting has to create them. The pid file is written
  // by the starter, as the script knows nothing of it.
  Launch launch(std::vector<std::string> args) {
    Launch l;
    l.argv = {program.string()};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.log_file = dir.path() / "data" / "logs" / "server.log";
    l.write_pid_file = dir.path() / "data" / "server.pid";
    return l;
  }

  test::TempDir dir;
  fs::path root, program;
  ServerIdentity identity;
};

// The full life of a server: start, wait, find by pid file and by port, stop, and look again.
TEST_F(RunControl, StartsWaitsFindsAgainAndStops) {
  int port = test::free_loopback_port();
  auto l = launch({std::to_string(port)});
  auto pid = start_detached(l);
  ASSERT_TRUE(pid.ok()) << pid.error().full();
  // Both the port and the pid file are given, with a limit far above the script's 0.2 s delay
  // before it binds, so a slow machine does not fail the test.
  Readiness ready;
  ready.tcp_port = static_cast<std::uint16_t>(port);
  ready.pid_file = *l.write_pid_file;
  ready.timeout = 30s;
  auto st = wait_until_ready(*pid, identity, ready, l.log_file);
  ASSERT_TRUE(st.ok()) << st.error().full();

  // The process really runs the Python interpreter, with the script as an argument, so comparing
  // its executable with `program` alone would not recognise it.
  EXPECT_EQ(find_server(*l.write_pid_file, identity), *pid);
  EXPECT_EQ(find_listener(static_cast<std::uint16_t>(port)), *pid);
  EXPECT_TRUE(port_has_listener(static_cast<std::uint16_t>(port)));
  // The mask keeps just the permission bits, which must be exactly 0600: the log is readable and
  // writable by its owner only.
  EXPECT_EQ(fs::status(l.log_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto stopped = stop_server(*pid, identity);
  ASSERT_TRUE(stopped.ok()) << stopped.error().full();
  // Stopped, as opposed to Killed, means the server left on its own after the signal; its handler
  // prints a line and exits with 0.
  EXPECT_EQ(*stopped, StopResult::Stopped);
  EXPECT_FALSE(process_alive(*pid));
  EXPECT_EQ(find_server(*l.write_pid_file, identity), std::nullopt);
  // The server's own output went to its log, the clean shutdown included.
  auto log = test::read_file(l.log_file);
  EXPECT_NE(log.find("ready"), std::string::npos);
  EXPECT_NE(log.find("shutting down"), std::string::npos);
  // Reaped: no zombie is left behind.
  EXPECT_TRUE(test::eventually([&] { return !fs::exists("/proc/" + std::to_string(*pid)); }));
}

// The script exits with 3 at once, so waiting must end early and explain why.
TEST_F(RunControl, ServerThatDiesDuringStartFailsWithItsLog) {
  auto l = launch({"fail"});
  auto pid = start_detached(l);
  ASSERT_TRUE(pid.ok());
  Readiness ready;
  // A port that was just free and that the script does not open in this mode, so readiness cannot
  // come from it.
  ready.tcp_port = static_cast<std::uint16_t>(test::free_loopback_port());
  ready.timeout = 60s;
  auto started = std::chrono::steady_clock::now();
  auto st = wait_until_ready(*pid, identity, ready, l.log_file);
  ASSERT_FALSE(st.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the death is noticed, not the time limit";
  // The script prints this to standard error, so that stream has to reach the log and then the
  // message.
  EXPECT_NE(st.error().message().find("Address already in use (port 4242)"), std::string::npos) << st.error().message();
  EXPECT_TRUE(test::eventually([&] { return !fs::exists("/proc/" + std::to_string(*pid)); })) << "reaped";
}

TEST_F(RunControl, FailureQuotesOnlyTheLogOfThisStart) {
  auto l = launch({"fail"});
  fs::create_directories(l.log_file.parent_path());
  test::write_file(l.log_file, "an earlier run: FATAL lock file exists\n");
  Readiness ready;
  ready.tcp_port = static_cast<std::uint16_t>(test::free_loopback_port());
  // Taken before the start: the old line is 39 bytes long, and whatever is written after it
  // belongs to this run. Measured after the start, the size could already include the failure that
  // should be quoted.
  ready.log_from = log_size(l.log_file);
  auto pid = start_detached(l);
  ASSERT_TRUE(pid.ok());
  auto st = wait_until_ready(*pid, identity, ready, l.log_file);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("Address already in use (port 4242)"), std::string::npos) << st.error().message();
  EXPECT_EQ(st.error().message().find("earlier run"), std::string::npos) << st.error().message();
}

// Some servers record their state in the pid file. The same live process is judged three times
// here, and only the text of that file changes.
TEST_F(RunControl, StatusLineOfThePidFileDecidesReadiness) {
  auto l = launch({std::to_string(test::free_loopback_port())});
  auto pid = start_detached(l);
  ASSERT_TRUE(pid.ok());
  Readiness ready;
  ready.pid_file = *l.write_pid_file;
  // Counted from zero: `head` holds seven lines, 0 to 6, so the state is the line that follows
  // them.
  ready.status_line = 7;
  ready.status_text = "ready";
  // Short, because the two refusals below use up the whole limit.
  ready.timeout = 1s;
  // The pid file names the live server but says nothing of its state yet.
  EXPECT_FALSE(wait_until_ready(*pid, identity, ready, l.log_file).ok());
  const std::string head = std::to_string(*pid) + "\n/data\n1700000000\n5432\n/sock\n127.0.0.1\n  1 2\n";
  test::write_file(*l.write_pid_file, head + "starting\n");
  EXPECT_FALSE(wait_until_ready(*pid, identity, ready, l.log_file).ok());
  // Trailing blanks after the state are ignored: "ready   " counts as "ready".
  test::write_file(*l.write_pid_file, head + "ready   \n");
  ready.timeout = 30s;
  auto st = wait_until_ready(*pid, identity, ready, l.log_file);
  EXPECT_TRUE(st.ok()) << st.error().full();
  EXPECT_TRUE(stop_server(*pid, identity).ok());
}

TEST_F(RunControl, ReadinessTimesOutWithTheLogTail) {
  auto l = launch({std::to_string(test::free_loopback_port())});
  auto pid = start_detached(l);
  ASSERT_TRUE(pid.ok());
  Readiness ready;
  // The server listens on its TCP port and never makes this socket, so only the time limit can end
  // the wait.
  ready.unix_socket = dir.path() / "never.sock";
  ready.timeout = 1500ms;
  auto st = wait_until_ready(*pid, identity, ready, l.log_file);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("超时"), std::string::npos);
  EXPECT_TRUE(stop_server(*pid, identity).ok());
}

TEST_F(RunControl, UnixSocketReadinessWithAPathLongerThanSunPath) {
  auto deep = dir.path() / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  auto sock = deep / "mysql.sock";
  // A Linux socket address holds a path of at most 108 bytes, and the two folder names alone take
  // 120. The script gets round this by changing into the folder and binding the bare name; the
  // readiness check must cope with the long path as well.
  ASSERT_GT(sock.string().size(), 108u);
  // The "0" only fills the port's place: a socket path in the second argument makes the script
  // ignore it.
  auto l = launch({"0", sock.string()});
  auto pid = start_detached(l);
  ASSERT_TRUE(pid.ok());
  Readiness ready;
  ready.unix_socket = sock;
  ready.timeout = 30s;
  auto st = wait_until_ready(*pid, identity, ready, l.log_file);
  EXPECT_TRUE(st.ok()) << st.error().full();
  EXPECT_TRUE(stop_server(*pid, identity).ok());
}

// In mode "exit" the script accepts and closes without sending anything; in mode "greet" it sends
// one byte first. Connecting succeeds in both, so it is the byte that decides.
TEST_F(RunControl, AGreetingSocketIsReadyOnlyOnceTheServerSpeaks) {
  for (const char* mode : {"exit", "greet"}) {
    auto sock = dir.path() / (std::string(mode) + ".sock");
    auto l = launch({"0", sock.string(), mode});
    auto pid = start_detached(l);
    ASSERT_TRUE(pid.ok());
    Readiness ready;
    ready.unix_socket = sock;
    ready.unix_socket_greets = true;
    // The silent server is waited for until the limit runs out, so that case gets a short one.
    ready.timeout = std::string(mode) == "greet" ? 30s : 1500ms;
    auto st = wait_until_ready(*pid, identity, ready, l.log_file);
    EXPECT_EQ(st.ok(), std::string(mode) == "greet") << mode;
    EXPECT_TRUE(stop_server(*pid, identity).ok());
  }
}

TEST_F(RunControl, PidFileNamingAnotherProgramIsNeverTakenForTheServer) {
  // A pid that was reused by an unrelated program of the same user, a dead pid, garbage.
  ProcessOptions sleeper;
  sleeper.argv = {"sleep", "30"};
  auto other = spawn_detached(sleeper, ChildStdio::Null);
  ASSERT_TRUE(other.ok());
  auto pid_file = dir.path() / "server.pid";
  // In turn: a live process that is not the server, a number above the largest pid Linux allows,
  // text, an empty file, and -1, which kill() would take as every process the user may signal.
  const std::string cases[] = {std::to_string(*other) + "\n", "999999999\n", "not a pid\n", "", "-1\n"};
  for (const auto& text : cases) {
    test::write_file(pid_file, text);
    EXPECT_EQ(find_server(pid_file, identity), std::nullopt) << text;
  }
  // The pid is handed over directly, without a pid file, so stopping has to check the identity for
  // itself before it sends a signal.
  auto refused = stop_server(*other, identity);
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(process_alive(*other)) << "an unrelated process is never signalled";
  ::kill(*other, SIGKILL);
}

// A record folder reached through a link (an environment kept elsewhere): the server
// carries the path it was started with, and is found whichever spelling asks for it; a
// server of another folder is never taken for it.
TEST_F(RunControl, AServerIsFoundThroughALinkedFolderAndThroughItsRealOne) {
  // The link stands for the parent folder, not for the record itself, so the two spellings differ
  // in the middle of the path: envs-e2/record/my.cnf and elsewhere/record/my.cnf are one file.
  const fs::path real = dir.path() / "elsewhere" / "record", linked = dir.path() / "envs-e2";
  fs::create_directories(real);
  fs::create_symlink(dir.path() / "elsewhere", linked);
  test::write_file(real / "my.cnf", "");
  test::write_file(dir.path() / "other" / "my.cnf", "");
  const std::string through_link = "--defaults-file=" + (linked / "record" / "my.cnf").string();
  const std::string through_real = "--defaults-file=" + (real / "my.cnf").string();
  for (const auto& [started_with, asked_with] : {std::pair{through_link, through_real}, std::pair{through_real, through_link}}) {
    // The script ignores its fourth argument; it is there to be seen on the process's command
    // line.
    auto l = launch({"0", (dir.path() / "sock").string(), "exit", started_with});
    auto pid = start_detached(l);
    ASSERT_TRUE(pid.ok()) << pid.error().full();
    Readiness ready;
    ready.pid_file = *l.write_pid_file;
    ready.timeout = 30s;
    ASSERT_TRUE(wait_until_ready(*pid, identity, ready, l.log_file).ok());
    // A copy with an argument added: the process must now match the program and this option too.
    // The plain `identity` is kept for the stop.
    ServerIdentity record = identity;
    record.arguments = {asked_with};
    EXPECT_EQ(find_server(*l.write_pid_file, record), *pid) << started_with << " asked as " << asked_with;
    record.arguments = {"--defaults-file=" + (dir.path() / "other" / "my.cnf").string()};
    EXPECT_EQ(find_server(*l.write_pid_file, record), std::nullopt) << "another folder's server";
    EXPECT_TRUE(stop_server(*pid, identity).ok());
    // A socket's file outlives its process, and binding to an existing path fails, so the next
    // round needs it gone. Removing a file that is not there is no error.
    fs::remove(dir.path() / "sock");
  }
}

TEST_F(RunControl, ServerIgnoringTheSignalIsKilledAfterTheGrace) {
  int port = test::free_loopback_port();
  // The empty second argument keeps the script on TCP while leaving the mode in third place.
  auto l = launch({std::to_string(port), "", "ignore"});
  auto pid = start_detached(l);
  ASSERT_TRUE(pid.ok());
  Readiness ready;
  ready.tcp_port = static_cast<std::uint16_t>(port);
  ready.timeout = 30s;
  // The script ignores SIGTERM before it starts to listen. Without this wait the signal could
  // arrive earlier and end it at once, giving Stopped instead of Killed.
  ASSERT_TRUE(wait_until_ready(*pid, identity, ready, l.log_file).ok());
  auto stopped = stop_server(*pid, identity, StopOptions{SIGTERM, 300ms, std::nullopt, {}});
  ASSERT_TRUE(stopped.ok()) << stopped.error().full();
  EXPECT_EQ(*stopped, StopResult::Killed);
  EXPECT_FALSE(process_alive(*pid));
}

TEST_F(RunControl, DaemonizingProgramIsWaitedForByItsOwnExit) {
  // The launcher leaves a daemon behind that keeps the inherited output open, as nginx
  // does: waiting for pipes to close would hang for the daemon's whole life.
  auto launcher = root / "bin" / "launcher";
  // The background sleep inherits the launcher's output and lives for 30 s. Given "bad", the
  // launcher complains on standard error and exits with 1; otherwise it exits with 0.
  test::write_file(launcher, "#!/bin/sh\necho starting\n(sleep 30 &)\n[ \"$1\" = bad ] && { echo 'emerg: bad config' >&2; exit 1; }\nexit 0\n");
  fs::permissions(launcher, fs::perms::owner_all);
  Launch l;
  l.argv = {launcher.string()};
  l.log_file = dir.path() / "logs" / "launcher.log";
  auto started = std::chrono::steady_clock::now();
  auto ok = run_daemonizing(l, 60s);
  EXPECT_TRUE(ok.ok()) << ok.error().full();
  // Below the daemon's 30 s, so a wait tied to the daemon's life would fail here, though it would
  // fit within the 60 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  l.argv.push_back("bad");
  auto bad = run_daemonizing(l, 60s);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("emerg: bad config"), std::string::npos) << bad.error().message();
}

TEST(RunControlLogTail, KeepsTheLastNonBlankLinesOfTheLastKilobytes) {
  test::TempDir dir;
  auto log = dir / "x.log";
  struct Case {
    std::string text;
    std::size_t lines;
    std::string tail;
  };
  // Blank lines do not count towards the limit and "\r" is stripped, so the second case returns
  // three lines. In the last one three lines are allowed, but the 10000-byte line begins before
  // the part of the file that is read; its cut-off remainder is dropped and "last" is left.
  const Case cases[] = {
      {"", 5, ""},
      {"one\ntwo\n\n  \nthree\r\n", 5, "one\ntwo\nthree"},
      {"a\nb\nc\nd\n", 2, "c\nd"},
      {"no newline at the end", 3, "no newline at the end"},
      {std::string(10000, 'x') + "\nlast\n", 3, "last"},
  };
  for (const auto& c : cases) {
    test::write_file(log, c.text);
    EXPECT_EQ(log_tail(log, c.lines), c.tail);
  }
  // A missing log gives an empty tail, not an error.
  EXPECT_EQ(log_tail(dir / "missing.log"), "");
}

}  // namespace
}  // namespace quoma::run_control
