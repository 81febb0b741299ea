/*
 * Points HOME and the process-wide service folders at a temporary directory, puts one MongoDB
 * record there and sends that record's commands either within the process or through a child
 * process. The record in memory is the shared state: its version decides the folders, each command
 * carries it as JSON, and a successful initialisation adds the returned paths to it and to
 * service.json for the commands that follow. Progress events gather in the app handle until they
 * are taken. The folder lookups are global, so two rigs alive at once would disturb each other.
 * The TCP listener is independent of the rig and shares its counters with its thread under a
 * mutex.
 */
#include "record_rig.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "manager/services/service_neighbours.hpp"
#include "platform/secret_store.hpp"
#include "support/eventually.hpp"
#include "types/record_json.hpp"

namespace quoma::test {

namespace fs = std::filesystem;

RecordRig::RecordRig(const std::string& version, fs::path envs) : envs_(std::move(envs)) {
  fs::create_directories(home());
  // HOME changes before the version is installed and the keyring starts, so both run with the
  // private home.
  home_env_ = std::make_unique<ScopedEnv>("HOME", home().string());
  const fs::path root = home() / ".quoma";
  if (envs_.empty()) envs_ = root / "envs";
  // Both lookups capture copies of the paths, so they do not refer back to the rig.
  service_neighbours().services_folder = [root]() -> Result<fs::path> { return root / "services"; };
  service_neighbours().envs_folder = [envs = envs_]() -> Result<fs::path> { return envs; };
  install_rig_version(root / "services", version);
  keyring_ = std::make_unique<SessionKeyring>();
  set_secret_store(make_libsecret_store());
  record.id = "rec-1";
  record.name = "MongoDB";
  record.service_type = ServiceType::Mongodb;
  record.version = version;
  record.status = ServiceDataStatus::Active;
  record.created_at = record.updated_at = "2026-12-17T00:00:00Z";
  // The record file the service-data manager keeps beside the data.
  fs::create_directories(data_folder());
  // Written last, once every field is set; the folder itself depends on the record's version.
  write_file(data_folder() / "service.json", to_file_text(record));
}

// The folder lookups are put back first; the members then go in reverse order, the keyring and
// HOME before the temporary directory they use.
RecordRig::~RecordRig() { service_neighbours() = saved_; }

fs::path RecordRig::install() const { return home() / ".quoma" / "services" / "mongodb" / record.version; }

// With the default version this is env-1/mongodb/8.2.1 under the envs folder. Changing
// record.version moves it.
fs::path RecordRig::data_folder() const { return envs_ / environment_id / "mongodb" / record.version; }

// The rig's two keys are set after the copy and so win over the same keys in `extra`. A test that
// wants another environment changes the returned object instead.
Json RecordRig::arguments(const Json& extra) const {
  Json args = extra;
  args["environmentId"] = environment_id;
  args["serviceData"] = to_page_json(record);
  return args;
}

CallResult RecordRig::call(const std::string& command, const Json& extra) {
  return call_command(command, arguments(extra), app);
}

// A run that could not complete or exited with a non-zero code counts as rejected, with the error
// in `text` and no JSON parsed. The app handle is not involved, so take_steps() sees nothing of
// this call.
CallResult RecordRig::invoke(const std::string& command, const Json& extra) const {
  ProcessOptions o;
  o.argv = {(fs::path(std::getenv("QUOMA_BINARY_DIR")) / "quoma-invoke").string(), command, arguments(extra).dump()};
  o.timeout = std::chrono::seconds(180);
  auto run = run_process(o);
  CallResult out;
  if (!run || run->exit_code != 0) {
    out.rejected = true;
    out.text = run ? run->err : run.error().full();
    return out;
  }
  out.text = run->out;
  while (!out.text.empty() && out.text.back() == '\n') out.text.pop_back();
  out.json = OrderedJson::parse(out.text);
  return out;
}

CallResult RecordRig::initialize(const std::string& password, const Json& extra) {
  Json args = extra;
  args["adminUsername"] = args.value("adminUsername", "admin");
  args["adminPassword"] = password;
  auto reply = call("initialize_mongodb", args);
  // The rejection is checked first, so the JSON is read only from an answered call. After a
  // failure the record keeps the metadata it had.
  if (!reply.rejected && reply.json["success"] == true) {
    const auto& data = reply.json["data"];
    // Starts from the present metadata, so keys other than the three set here survive.
    Json metadata = record.metadata.value_or(Json::object());
    metadata["MONGODB_CONFIG"] = data["configPath"].get<std::string>();
    metadata["MONGODB_KEYFILE_PATH"] = data["keyfilePath"].get<std::string>();
    metadata["MONGODB_ADMIN_USERNAME"] = data["adminUsername"].get<std::string>();
    // The page saves what it keeps, when that changed; the commands read the record as stored.
    if (record.metadata != metadata) {
      record.metadata = metadata;
      write_file(data_folder() / "service.json", to_file_text(record));
    }
  }
  return reply;
}

// Checks each event's name and that it has exactly two fields, then empties the store, so a second
// call straight after returns nothing.
Steps RecordRig::take_steps() {
  Steps out;
  for (const auto& [event, payload] : app->events()) {
    EXPECT_EQ(event, "mongodb-init-progress");
    EXPECT_EQ(payload.size(), 2u) << payload.dump();
    out.emplace_back(payload.value("step", ""), payload.value("message", ""));
  }
  app->clear();
  return out;
}

// A missing or empty file, or a number that is not positive, gives no pid. The file alone is read,
// so a pid returned here does not prove that the process is alive.
std::optional<pid_t> RecordRig::server_pid() const {
  std::ifstream in(data_folder() / "mongod.pid");
  pid_t pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

Steps steps(std::initializer_list<std::pair<const char*, const char*>> list) {
  Steps out;
  for (const auto& [step, text] : list) out.emplace_back(step, std::string("MongoDB: ") + text);
  return out;
}

bool wait_until_gone(pid_t pid) {
  // A zombie keeps its /proc entry until its parent reaps it, so waiting for the entry to vanish
  // covers both the end and the reaping.
  return eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); });
}

// Held by the listener and its thread together; the mutex guards both counters.
struct PlainListener::State {
  mutable std::mutex mutex;
  std::size_t connections = 0;
  std::string received;
};

PlainListener::PlainListener(std::uint16_t port) : state_(std::make_shared<State>()) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // When the port cannot be had, no thread is started and listening() answers false.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([fd = fd_, state = state_] {
    while (true) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;  // shut down
      // A client that stays silent for two seconds ends the read loop, and what it sent before
      // still counts. Without the limit, a client holding its connection open would block the
      // thread, and with it the destructor's join.
      timeval limit{2, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buf[4096];
      std::string got;
      for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
      ::close(client);
      // Count and bytes are added together once the client is done, so a connection still open
      // shows in neither.
      std::scoped_lock lock(state->mutex);
      ++state->connections;
      state->received += got;
    }
  });
}

PlainListener::~PlainListener() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  // The shutdown wakes the thread from its blocked accept, which lets this join return. The
  // descriptor is closed only afterwards, so its number cannot be reused while the thread might
  // still call accept on it.
  thread_.join();
  ::close(fd_);
}

std::size_t PlainListener::connections() const {
  std::scoped_lock lock(state_->mutex);
  return state_->connections;
}

std::string PlainListener::received() const {
  std::scoped_lock lock(state_->mutex);
  return state_->received;
}

}  // namespace quoma::test
