#include "rig_mongodb.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "manager/services/archive_extract.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"

namespace quoma::test {

namespace fs = std::filesystem;

fs::path mongodb_rig_dir() { return fs::path(QUOMA_BINARY_DIR) / "rig" / "mongodb"; }

fs::path unpack_rig_archive(const std::string& name, const fs::path& dir) {
  const std::string folder = name.rfind("mongosh-", 0) == 0 ? "compass" : "linux";
  fs::create_directories(dir);
  ExtractOptions options;
  options.strip_components = 1;
  auto st = extract_archive(mongodb_rig_dir() / "www" / folder / name, dir, options);
  if (!st) throw std::runtime_error("cannot unpack " + name + ": " + st.error().full());
  return dir;
}

std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

StandinServer::StandinServer(fs::path install, fs::path data_folder, ReplicaSet mode)
    : install_(std::move(install)), data_(std::move(data_folder)), config_(data_ / "mongod.conf"), mode_(mode) {}

StandinServer::~StandinServer() { (void)stop(); }

run_control::ServerIdentity StandinServer::identity() const { return {install_ / "bin" / "mongod", install_}; }

Status StandinServer::start() {
  fs::create_directories(data_ / "data");
  fs::create_directories(data_ / "logs");
  if (mode_ == ReplicaSet::Yes && !fs::exists(data_ / "mongodb-keyfile")) {
    if (auto st = MongodbService::create_keyfile(data_ / "mongodb-keyfile"); !st) return st;
  }
  // Another test may take the port between our look and the server's bind: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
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
    if (up.error().full().find("Address already in use") == std::string::npos) return up;
  }
  return Error("no free port for the stand-in server");
}

Status StandinServer::stop() {
  if (!pid_) return {};
  auto stopped = run_control::stop_server(*pid_, identity(), {15, std::chrono::seconds(20)});
  pid_.reset();
  if (!stopped) return std::move(stopped).error();
  return {};
}

}  // namespace quoma::test
