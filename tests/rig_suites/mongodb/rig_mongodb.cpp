/*
 * Gets a MongoDB test into the sandbox, lays out an installed version from the rig's local
 * archives and runs one mongod for it. The gate comes first: inside_sandbox() either lets the test
 * body go on or runs the same test in a child process and reports for it. The folder
 * install_rig_version() returns has the bin/mongod that StandinServer takes as its `install`. A
 * StandinServer keeps port and pid between start() and stop(), and its destructor calls stop().
 * LogCapture stands apart and gathers log text under a mutex.
 */
#include "rig_mongodb.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/process.hpp"
#include "manager/services/archive_extract.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "support/temp_dir.hpp"

namespace quoma::test {

namespace fs = std::filesystem;

fs::path mongodb_rig_dir() {
  // An empty variable counts as unset; joining it would give the relative path "mongodb", which
  // depends on the working directory.
  if (const char* rig = std::getenv("QUOMA_RIG_DIR"); rig && *rig) return fs::path(rig) / "mongodb";
  return fs::path(QUOMA_BINARY_DIR) / "rig" / "mongodb";
}

// Outside the sandbox the result is false whether the inner run passed or failed; the verdict
// reaches gtest through the failure macros. Call it from a running test, since current_test_info()
// is null elsewhere.
bool inside_sandbox(const std::string& setup) {
  if (std::getenv("QUOMA_IN_SANDBOX")) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const fs::path binary_dir = QUOMA_BINARY_DIR;
  // The binary is named relative to the build folder because that folder may sit at another path
  // inside: with /b as the folder, /b/tests/x becomes tests/x.
  const fs::path self = fs::read_symlink("/proc/self/exe").lexically_relative(binary_dir);
  ProcessOptions o;
  // The build folder is re-exposed inside at $QUOMA_BINARY_DIR.
  o.argv = {"bash", std::string(QUOMA_SOURCE_DIR) + "/tests/rig/sandbox.sh"};
  if (!setup.empty()) o.argv.insert(o.argv.end(), {"--setup", setup});
  // After its script, `sh -c` takes the next argument as $0 and the rest as $@, so the relative
  // binary path lands in $0 and the filter is passed on to the binary.
  o.argv.insert(o.argv.end(), {"--", "sh", "-c", "exec \"$QUOMA_BINARY_DIR/$0\" \"$@\"", self.string(),
                               "--gtest_filter=" + filter});
  // The parent folder is handed over because mongodb_rig_dir() appends "mongodb" again in the
  // inner run.
  o.env_set = {{"QUOMA_BINARY_DIR", binary_dir.string()},
               {"QUOMA_SOURCE_DIR", QUOMA_SOURCE_DIR},
               {"QUOMA_RIG_DIR", mongodb_rig_dir().parent_path().string()}};
  o.timeout = std::chrono::seconds(540);
  auto run = run_process(o);
  if (!run) {
    ADD_FAILURE() << "the sandbox did not start: " << run.error().full();
    return false;
  }
  // The exit code is not enough: gtest also exits with 0 when the filter matches nothing or the
  // test is skipped, and then counts 0 passed tests.
  const bool passed = run->success() && run->out.find("[  PASSED  ] 1 test.") != std::string::npos;
  EXPECT_TRUE(passed) << "inside the sandbox (exit " << run->exit_code << "):\n" << run->out << run->err;
  return false;
}

fs::path install_rig_version(const fs::path& services, const std::string& version) {
  const fs::path install = services / "mongodb" / version;
  const std::string platform = MongodbService::server_platform(version);
  unpack_rig_archive("mongodb-linux-x86_64-" + platform + "-" + version + ".tgz", install);
  const std::string shell = MongodbService::get_mongosh_version_for_mongodb(version);
  const fs::path scratch = services / ("mongosh-" + shell);
  unpack_rig_archive("mongosh-" + shell + "-linux-x64.tgz", scratch);
  // Overwriting keeps the copy from throwing when bin/ already holds a mongosh, as on a second
  // install into the same folder.
  fs::copy_file(scratch / "bin" / "mongosh", install / "bin" / "mongosh", fs::copy_options::overwrite_existing);
  fs::remove_all(scratch);
  return install;
}

LogCapture::LogCapture() {
  // The callback holds `this`, so it has to be detached before the mutex and the text are
  // destroyed.
  log::attach([this](const log::Record& r) {
    std::scoped_lock lock(mutex_);
    text_ += r.message + "\n";
  });
}

LogCapture::~LogCapture() { log::detach_all(); }

std::string LogCapture::text() {
  std::scoped_lock lock(mutex_);
  return text_;
}

fs::path unpack_rig_archive(const std::string& name, const fs::path& dir) {
  // A prefix test: rfind with position 0 can match at the start only.
  // "mongosh-2.5.8-linux-x64.tgz" is looked up in compass, a "mongodb-linux-…" name in linux.
  const std::string folder = name.rfind("mongosh-", 0) == 0 ? "compass" : "linux";
  fs::create_directories(dir);
  ExtractOptions options;
  options.strip_components = 1;
  auto st = extract_archive(mongodb_rig_dir() / "www" / folder / name, dir, options);
  if (!st) throw std::runtime_error("cannot unpack " + name + ": " + st.error().full());
  return dir;
}

// config_ is built from data_, not from the moved-from parameter; this relies on data_ being
// declared before config_ in the class.
StandinServer::StandinServer(fs::path install, fs::path data_folder, ReplicaSet mode)
    : install_(std::move(install)), data_(std::move(data_folder)), config_(data_ / "mongod.conf"), mode_(mode) {}

StandinServer::~StandinServer() { (void)stop(); }

run_control::ServerIdentity StandinServer::identity() const { return {install_ / "bin" / "mongod", install_, std::nullopt, {}}; }

Status StandinServer::start() {
  fs::create_directories(data_ / "data");
  fs::create_directories(data_ / "logs");
  // The key file is made once per data folder, so a later start on the same folder keeps its key.
  if (mode_ == ReplicaSet::Yes && !fs::exists(data_ / "mongodb-keyfile")) {
    if (auto st = MongodbService::create_keyfile(data_ / "mongodb-keyfile"); !st) return st;
  }
  // Another test may take the port between our look and the server's bind: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Port and config file are renewed on each attempt, since mongod reads its port from the file.
    port_ = free_loopback_port();
    MongodConfig config{data_ / "data", data_ / "logs", data_ / "mongodb-keyfile", std::to_string(port_),
                        "127.0.0.1", mode_};
    if (auto st = MongodbService::create_default_config(config_, config); !st) return st;
    run_control::Launch launch;
    launch.argv = {(install_ / "bin" / "mongod").string(), "--config", config_.string()};
    launch.log_file = data_ / "logs" / "stdout.log";
    auto pid = run_control::start_detached(launch);
    if (!pid) return std::move(pid).error();
    run_control::Readiness ready;
    ready.tcp_port = port_;
    ready.timeout = std::chrono::seconds(30);
    Status up = run_control::wait_until_ready(*pid, identity(), ready, log_file());
    if (up) {
      pid_ = *pid;
      return {};
    }
    // Losing the race for the port is recognised by this text in the error; any other failure is
    // returned at once instead of being retried.
    if (up.error().full().find("Address already in use") == std::string::npos) return up;
  }
  return Error("no free port for the stand-in server");
}

Status StandinServer::stop() {
  if (!pid_) return {};
  auto stopped = run_control::stop_server(*pid_, identity(), {15, std::chrono::seconds(20), std::nullopt, {}});
  // The pid is dropped before the result is looked at, so after a failed stop neither a second
  // call nor the destructor signals that pid again.
  pid_.reset();
  if (!stopped) return std::move(stopped).error();
  return {};
}

}  // namespace quoma::test
