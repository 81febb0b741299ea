// What a server card's status poll costs now that what runs decides (the pid file only a
// hint): find_running for a record whose pid file names its server (no pass), one that is
// stopped (one pass over /proc; its server a script, as the stand-ins are, or a program,
// as the real servers are), and one whose server runs with its pid file gone (one pass
// and the socket tables), against the pass the leftovers look-up made before
// (own_processes, then is_server for each). A small Python server stands in for mongod.
// Prints one summary line per figure (p50/p99 in ms, and the ratio to that pass).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "core/process.hpp"
#include "manager/services/server_identity.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quoma;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kServer = R"py(#!/usr/bin/python3
import os, socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(sys.argv[1] + ".tmp", "w").write(str(os.getpid()))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    time.sleep(1)
)py";

struct Figure {
  double p50, p99;
};

Figure measure(const std::function<void()>& look) {
  std::vector<double> ms;
  for (int i = 0; i < 400; ++i) {
    const auto start = Clock::now();
    look();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

}  // namespace

int main() {
  test::TempDir dir;
  const fs::path install = dir.path() / "services" / "mongodb" / "1.0";
  fs::create_directories(install / "bin");
  test::write_file(install / "bin" / "mongod", kServer);
  fs::permissions(install / "bin" / "mongod", fs::perms::owner_all);
  const fs::path running = dir.path() / "envs" / "e1" / "mongodb" / "1.0";
  const fs::path stopped = dir.path() / "envs" / "e2" / "mongodb" / "1.0";
  fs::create_directories(running);
  fs::create_directories(stopped);
  ProcessOptions o;
  o.argv = {(install / "bin" / "mongod").string(), (dir.path() / "started").string()};
  o.cwd = running.string();
  auto pid = spawn_detached(o, ChildStdio::Null);
  if (!pid) return 1;
  for (int i = 0; i < 3000 && !fs::exists(dir.path() / "started"); ++i) std::this_thread::sleep_for(10ms);
  const auto on = lifecycle::ServerPlace::of(ServiceType::Mongodb, {install, running}).value();
  const auto off = lifecycle::ServerPlace::of(ServiceType::Mongodb, {install, stopped}).value();
  test::write_file(on.pid_file(), test::read_file(dir.path() / "started") + "\n");

  const auto identity = on.leftover_identity();
  const Figure before = measure([&] {
    for (pid_t p : run_control::own_processes()) (void)run_control::is_server(p, identity);
  });
  const Figure named = measure([&] { (void)lifecycle::find_running(on); });
  const Figure none = measure([&] { (void)lifecycle::find_running(off); });
  // A server program that is no script (the real ones): no process's arguments are read.
  const fs::path binary = dir.path() / "services" / "mongodb" / "2.0";
  fs::create_directories(binary / "bin");
  fs::copy_file("/bin/sleep", binary / "bin" / "mongod");
  const auto elf = lifecycle::ServerPlace::of(ServiceType::Mongodb, {binary, stopped}).value();
  const Figure none_elf = measure([&] { (void)lifecycle::find_running(elf); });
  fs::remove(on.pid_file());
  const Figure lost = measure([&] { (void)lifecycle::find_running(on); });
  const bool found = lifecycle::find_running(on) == *pid;
  ::kill(*pid, SIGKILL);

  const auto processes = run_control::own_processes().size();
  std::printf("baseline: the leftovers pass as it was (%zu processes of ours): p50 %.3f ms, p99 %.3f ms\n", processes,
              before.p50, before.p99);
  const std::pair<const char*, Figure> figures[] = {
      {"status, pid file names the server", named},
      {"status, stopped (one pass, a script's server)", none},
      {"status, stopped (one pass, a program's server)", none_elf},
      {"status, pid file gone (one pass, socket tables)", lost},
  };
  for (const auto& [what, f] : figures)
    std::printf("%s: p50 %.3f ms, p99 %.3f ms (%.2f x the baseline's p50)\n", what, f.p50, f.p99, f.p50 / before.p50);
  return found ? 0 : 1;
}
