#pragma once
// A stand-in for a version's server program where the real one is not needed: a script
// written at the program's path that listens on a unix socket and TCP ports and holds
// every connection, saying only the bytes it is given, until it is ended. Run control finds it by its
// identity as it finds the real server (the script an interpreter runs), so the client
// checks and the lifecycle see a server of the record's.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quoma::test {

struct StandInListen {
  std::optional<std::filesystem::path> unix_socket;
  std::vector<std::uint16_t> tcp_ports;  // on 127.0.0.1
  std::string greeting;     // sent on each connection as it is accepted
  std::string first_reply;  // sent once the peer has said something
};

class StandInServer {
 public:
  // Writes the script at `program` (its folder made).
  static void write_program(const std::filesystem::path& program);
  // Starts `program` with `args`, working in `cwd`, and waits until it listens as asked
  // (fails the test when it does not).
  StandInServer(const std::filesystem::path& program, std::vector<std::string> args, const std::filesystem::path& cwd,
                StandInListen listen);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;
  pid_t pid() const { return pid_; }
  // Ends it and waits for its end.
  void end();

 private:
  pid_t pid_ = 0;
};

}  // namespace quoma::test
