/*
 * Runs one shell script against a mongod that exists only for the length of the call: launch, wait
 * for readiness, run the script, stop. The shell's outcome and the server's are kept apart in
 * TemporaryRun, so a caller has to look at both. PrivateSocketDir provides a folder for the socket
 * and the address under which the shell tool reaches it.
 */
#include "manager/services/mongodb/mongodb_temp_server.hpp"

#include <signal.h>

#include <cctype>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"

namespace quoma {

using namespace std::chrono_literals;

namespace {

constexpr auto kTempReadyLimit = 60s;
constexpr const char* kSocketFolderPrefix = "quoma-mongodb-";
// SIGKILL right after fsync can still lose the new user on some storage engines: the
// server gets the time a clean shutdown needs.
constexpr auto kTempStopGrace = 60s;

// The flag tells the caller whether the script had its turn: after before_start the data holds
// none of its changes, after after_start it may hold some.
TemporaryServerFailure before_start(Error error) { return {false, std::move(error)}; }
TemporaryServerFailure after_start(Error error) { return {true, std::move(error)}; }

// `from` is the log's size before the launch, so lines of earlier runs stay out of the message. An
// empty tail adds no dangling ": ".
std::string tail_suffix(const std::filesystem::path& log_file, std::uintmax_t from) {
  auto tail = run_control::log_tail(log_file, 15, from);
  return tail.empty() ? std::string() : ": " + tail;
}

}  // namespace

std::filesystem::path PrivateSocketDir::parent() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : base;
}

std::vector<std::filesystem::path> PrivateSocketDir::sockets_for(std::uint16_t port) {
  // The six X's stand in for the random suffix, which keeps the length right for a check against
  // the short limit on unix socket paths. For port 27017 the second name, mongodb-27017.sock, has
  // 18 characters against 11 for mongod.sock.
  const std::filesystem::path folder = parent() / (std::string(kSocketFolderPrefix) + "XXXXXX");
  return {folder / kSocket, folder / fmt::format("mongodb-{}.sock", port)};
}

Result<PrivateSocketDir> PrivateSocketDir::create() {
  auto folder = PrivateFolder::create(parent(), kSocketFolderPrefix);
  if (!folder) return std::move(folder).error();
  return PrivateSocketDir(std::move(*folder));
}

std::string PrivateSocketDir::uri() const {
  std::string out = "mongodb://";
  // The slashes are encoded too, so /tmp/a becomes %2Ftmp%2Fa and the path is read as the host
  // part. The loop variable is unsigned because std::isalnum is undefined for negative values.
  for (unsigned char c : socket().string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out + "/?directConnection=true";
}

TemporaryRun run_on_temporary_server(const TemporaryServer& server, const std::filesystem::path& mongosh,
                                     const MongoshRun& script) {
  TemporaryRun run;
  if (!server.socket && run_control::port_has_listener(server.port)) {
    run.server = before_start(Error(fmt::format("端口 {} 已被占用，没有在其他程序的服务上执行任何操作", server.port)));
    return run;
  }
  run_control::Launch launch;
  launch.argv = {server.identity.program.string()};
  launch.argv.insert(launch.argv.end(), server.options.begin(), server.options.end());
  launch.log_file = server.log_file;
  launch.die_with_starter = true;
  run_control::Readiness ready;
  if (server.socket) {
    ready.unix_socket = *server.socket;
  } else {
    ready.listening_port = server.port;
  }
  ready.timeout = kTempReadyLimit;
  // Must be taken before the launch, or the server's first lines would be missing from later error
  // texts.
  ready.log_from = run_control::log_size(server.log_file);
  auto pid = run_control::start_detached(launch);
  if (!pid) {
    run.server = before_start(std::move(pid).error());
    return run;
  }
  log::info(log_module::kMongodb, "等待 MongoDB 启动...");
  if (auto up = run_control::wait_until_ready(*pid, server.identity, ready, server.log_file); !up) {
    // A server that missed the time limit may still be running and holding the data folder. The
    // result of this stop is dropped so that the readiness error is the one reported.
    if (run_control::process_alive(*pid)) (void)run_control::stop_server(*pid, server.identity, {SIGTERM, kTempStopGrace, std::nullopt, {}});
    run.server = before_start(std::move(up).error());
    return run;
  }
  run.shell = run_mongosh(mongosh, script);
  // Sampled between the script and the stop: afterwards the process is gone either way, and a
  // crash could not be told from the shutdown.
  const bool survived = run_control::process_alive(*pid);
  log::info(log_module::kMongodb, "停止临时 MongoDB 实例...");
  if (!survived) {
    run.server = after_start(Error("临时 MongoDB 实例在 mongosh 运行期间已退出" + tail_suffix(server.log_file, ready.log_from)));
    return run;
  }
  auto stopped = run_control::stop_server(*pid, server.identity, {SIGTERM, kTempStopGrace, std::nullopt, {}});
  if (!stopped) run.server = after_start(std::move(stopped).error());
  return run;
}

}  // namespace quoma
