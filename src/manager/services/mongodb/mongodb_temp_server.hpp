#pragma once
// The temporary servers of an initialisation: a mongod started on a unix socket in a
// private folder (no TCP listener: access control is off) or on a port that must be free,
// polled until it listens, given one shell-tool script, and stopped with SIGTERM (SIGKILL
// only after the grace) before the step returns. It ends with the thread that started it,
// so an application killed half-way leaves no server behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/private_files.hpp"
#include "manager/services/mongodb/mongosh.hpp"
#include "manager/services/run_control.hpp"

namespace quoma {

struct TemporaryServer {
  run_control::ServerIdentity identity;  // program: the version's bin/mongod
  std::vector<std::string> options;      // after the program: --dbpath …, --port …
  std::uint16_t port = 0;  // when socket is none
  std::optional<std::filesystem::path> socket;
  std::filesystem::path log_file;
};

// A folder only this user can enter (0700), below the temporary folder, removed with its
// content when the object goes: the temporary server's socket lives there.
class PrivateSocketDir {
 public:
  static Result<PrivateSocketDir> create();
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path socket() const { return path() / kSocket; }
  // The sockets a server given this folder makes (its own, and the one of --unixSocketPrefix
  // for `port`), with the folder's name as long as the one create() gives: checked before
  // an initialisation.
  static std::vector<std::filesystem::path> sockets_for(std::uint16_t port);
  // The shell tool's address of the socket (percent-encoded path).
  std::string uri() const;

 private:
  static constexpr const char* kSocket = "mongod.sock";
  static std::filesystem::path parent();
  explicit PrivateSocketDir(PrivateFolder folder) : folder_(std::move(folder)) {}
  PrivateFolder folder_;
};

// Where a temporary server failed: before the script could run (`started` false: the
// port was busy, the server did not start or did not come up), or after it.
struct TemporaryServerFailure {
  bool started = false;
  Error error;
};

// Runs `script` through `mongosh` against the server. The result is the shell tool's own
// outcome (it may have failed to start, or failed its script); the server's failures
// come back as TemporaryServerFailure. Nothing is ever sent to a server we did not start:
// a port with any listener is refused, and readiness means our child itself listens.
struct TemporaryRun {
  Result<MongoshOutput> shell{Error("mongosh 没有运行")};
  std::optional<TemporaryServerFailure> server;
};
TemporaryRun run_on_temporary_server(const TemporaryServer& server, const std::filesystem::path& mongosh,
                                     const MongoshRun& script);

}  // namespace quoma
