#pragma once
// The MongoDB rig for tests: the stand-in server and the real shell tool, unpacked from the
// rig's archives (tests/rig/build_mongodb.sh) into a test's folder, and a server started
// from a mongod.conf the service writes, stopped by pid when the object ends.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "manager/services/mongodb/mongod_conf.hpp"
#include "manager/services/run_control.hpp"
#include "support/ports.hpp"

namespace quoma::test {

// $QUOMA_RIG_DIR/mongodb (the sandbox re-exposes it there), else
// $QUOMA_BINARY_DIR/rig/mongodb; the tests fail (not skip) when it is missing.
std::filesystem::path mongodb_rig_dir();

// True inside the server sandbox (tests/rig/sandbox.sh: the test user, a private
// loopback where fixed ports such as 27017 and 27018 are ours, nothing outliving the
// test): the caller goes on with its body. Outside, the current test runs again inside
// the sandbox, its outcome becomes this test's outcome, and the caller returns. `setup`:
// a script the sandbox runs as root first (sandbox.sh --setup).
bool inside_sandbox(const std::string& setup = "");

// An installed MongoDB `version` in `services`/mongodb/{version}: the stand-in server's
// whole tree and the real mongosh of that version's rule in bin/. Gives the folder.
std::filesystem::path install_rig_version(const std::filesystem::path& services, const std::string& version);

// Every log record written while it lives, one per line.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text();

 private:
  std::mutex mutex_;
  std::string text_;
};

// Unpacks the rig's archive of `name` ("mongosh-2.5.8-linux-x64.tgz", …) into `dir`
// with its top folder dropped; gives `dir`.
std::filesystem::path unpack_rig_archive(const std::string& name, const std::filesystem::path& dir);

class StandinServer {
 public:
  // `install` holds bin/mongod; the data folder gets data/, logs/ and mongod.conf.
  StandinServer(std::filesystem::path install, std::filesystem::path data_folder,
                ReplicaSet mode = ReplicaSet::No);
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  // Writes mongod.conf (a free port, 127.0.0.1) and starts the server; the error holds
  // the log's last lines.
  Status start();
  Status stop();
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& config_path() const { return config_; }
  std::filesystem::path log_file() const { return data_ / "logs" / "mongod.log"; }

 private:
  run_control::ServerIdentity identity() const;
  std::filesystem::path install_;
  std::filesystem::path data_;
  std::filesystem::path config_;
  ReplicaSet mode_;
  std::uint16_t port_ = 0;
  std::optional<pid_t> pid_;
};

}  // namespace quoma::test
