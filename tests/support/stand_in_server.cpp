/*
 * Runs a small Python script in place of a server program. The constructor writes the script,
 * hands it its sockets and bytes through STAND_IN_ variables, starts it and waits until the
 * process holds the listeners asked for. Failures are recorded as gtest failures rather than
 * thrown, so after a failed start the object exists with pid_ 0 and end() does nothing.
 */
#include "support/stand_in_server.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "manager/services/run_control.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace quoma::test {

namespace fs = std::filesystem;

namespace {

// Listens where STAND_IN_UNIX and STAND_IN_TCP (ports, comma-separated) say; accepts and
// keeps every connection, sending STAND_IN_GREETING (hex) on it, and STAND_IN_REPLY (hex)
// once after the peer's first bytes; nothing else.
constexpr const char* kScript = R"(#!/usr/bin/python3
import os, socket, select
greeting = bytes.fromhex(os.environ.get("STAND_IN_GREETING", ""))
reply = bytes.fromhex(os.environ.get("STAND_IN_REPLY", ""))
listening = []
path = os.environ.get("STAND_IN_UNIX", "")
if path:
    if os.path.exists(path):
        os.unlink(path)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(16)
    listening.append(s)
for port in filter(None, os.environ.get("STAND_IN_TCP", "").split(",")):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(port)))
    s.listen(16)
    listening.append(s)
held = []
waiting = []
while True:
    ready, _, _ = select.select(listening + waiting, [], [])
    for s in ready:
        if s in listening:
            c = s.accept()[0]
            held.append(c)
            try:
                # A peer that left at once (a check of who answers) ends nothing.
                if greeting:
                    c.sendall(greeting)
            except OSError:
                continue
            if reply:
                waiting.append(c)
        else:
            waiting.remove(s)
            try:
                if s.recv(4096):
                    s.sendall(reply)
            except OSError:
                pass
)";

// Environment values cannot hold a zero byte, so the bytes travel as hex digits. The loop variable
// is unsigned because a negative char would index outside kDigits: 0xff gives "ff", 0x0a gives
// "0a".
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

}  // namespace

void StandInServer::write_program(const fs::path& program) {
  fs::create_directories(program.parent_path());
  // A link there (a real install's program name) goes: the script is the program.
  std::error_code ec;
  // Removes the link itself, not its target, so the write below does not land in the real program.
  // A missing file is no error here.
  fs::remove(program, ec);
  write_file(program, kScript);
  fs::permissions(program, fs::perms(0755));
}

StandInServer::StandInServer(const fs::path& program, std::vector<std::string> args, const fs::path& cwd,
                             StandInListen listen) {
  write_program(program);
  run_control::Launch launch;
  launch.argv = {program.string()};
  // The script does not read its arguments; they only shape the command line that the process
  // shows.
  for (auto& a : args) launch.argv.push_back(std::move(a));
  launch.cwd = cwd;
  launch.log_file = program.parent_path() / "stand-in.log";
  std::string ports;
  // Ports 8080 and 8081 become "8080,8081"; no ports give an empty string, which the script skips.
  for (auto port : listen.tcp_ports) ports += (ports.empty() ? "" : ",") + std::to_string(port);
  launch.env_set = {{"STAND_IN_UNIX", listen.unix_socket ? listen.unix_socket->string() : ""},
                    {"STAND_IN_TCP", ports},
                    {"STAND_IN_GREETING", hex(listen.greeting)},
                    {"STAND_IN_REPLY", hex(listen.first_reply)}};
  auto pid = run_control::start_detached(launch);
  if (!pid) {
    ADD_FAILURE() << pid.error().full();
    return;
  }
  pid_ = *pid;
  const bool up = eventually([&] {
    const auto held = run_control::listeners_of(pid_);
    if (listen.unix_socket && held.unix_paths.empty()) return false;
    // Listeners are counted, not matched by number: two ports asked for need two TCP listeners
    // held by the process.
    return held.tcp.size() >= listen.tcp_ports.size();
  });
  // pid_ is already set, so a server that did not listen in time is still killed by the
  // destructor.
  EXPECT_TRUE(up) << "the stand-in server did not listen; its log: " << run_control::log_tail(launch.log_file);
}

void StandInServer::end() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  EXPECT_TRUE(run_control::wait_for_exit(pid_, kStateWait));
  // Cleared so that a second call, such as the destructor's after an explicit end(), cannot signal
  // a number the system has reused.
  pid_ = 0;
}

StandInServer::~StandInServer() { end(); }

}  // namespace quoma::test
