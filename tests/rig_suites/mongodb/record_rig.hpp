#pragma once
// One MongoDB service record in a private data root, for the flows of a sandboxed test:
// the version installed from the rig, a real keyring (gnome-keyring on its own session
// bus), a window handle that records the events sent to the page, and the record's
// commands called through the dispatcher or, as a fresh application, through
// quoma-invoke.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "manager/services/service_neighbours.hpp"
#include "rig_mongodb.hpp"
#include "support/dispatch.hpp"
#include "support/recording_app.hpp"
#include "support/session_keyring.hpp"
#include "support/temp_dir.hpp"
#include "types/records.hpp"

namespace quoma::test {

// (step, message) of each "mongodb-init-progress" event, in order.
using Steps = std::vector<std::pair<std::string, std::string>>;

class RecordRig {
 public:
  // `envs`: where the records live (a small disk, say); the data root's envs/ when empty.
  explicit RecordRig(const std::string& version = "8.2.1", std::filesystem::path envs = {});
  ~RecordRig();
  RecordRig(const RecordRig&) = delete;
  RecordRig& operator=(const RecordRig&) = delete;

  const std::string environment_id = "env-1";
  ServiceData record;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  LogCapture logs;

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path install() const;
  std::filesystem::path data_folder() const;
  const std::filesystem::path& envs() const { return envs_; }
  std::filesystem::path mongosh() const { return install() / "bin" / "mongosh"; }
  const std::string& keyring_error() const { return keyring_->error(); }

  // environmentId and serviceData (the record as it is now), then `extra`.
  Json arguments(const Json& extra = Json::object()) const;
  CallResult call(const std::string& command, const Json& extra = Json::object());
  // The same call in a new process of the developer harness (a fresh application).
  CallResult invoke(const std::string& command, const Json& extra = Json::object()) const;
  // initialize_mongodb; on success the record keeps (and stores) what the page keeps.
  CallResult initialize(const std::string& password, const Json& extra = Json::object());
  // The progress events since the last call of this, as (step, message).
  Steps take_steps();

  // The pid the record's server wrote into its pid file, when the file is there.
  std::optional<pid_t> server_pid() const;

 private:
  TempDir dir_;
  std::filesystem::path envs_;
  ServiceNeighbours saved_ = service_neighbours();
  std::unique_ptr<ScopedEnv> home_env_;
  std::unique_ptr<SessionKeyring> keyring_;
};

// Steps with the "MongoDB: " prefix the page sees.
Steps steps(std::initializer_list<std::pair<const char*, const char*>> list);

// Polls (bounded) until `pid` has gone: ended and reaped, no zombie left.
bool wait_until_gone(pid_t pid);

// A plain TCP server of the test on 127.0.0.1:port that accepts connections and
// records every byte it receives.
class PlainListener {
 public:
  explicit PlainListener(std::uint16_t port);
  ~PlainListener();
  PlainListener(const PlainListener&) = delete;
  PlainListener& operator=(const PlainListener&) = delete;
  bool listening() const { return fd_ >= 0; }
  std::size_t connections() const;
  std::string received() const;

 private:
  struct State;
  int fd_ = -1;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quoma::test
