#pragma once
// A loopback HTTP/1.1 server for tests: binds 127.0.0.1 on a free port, serves scripted
// routes (status, body or file, redirects, no length, throttled, stalled, aborted mid-
// body, never answered), one thread per connection, every response closes its connection. Stopped and
// joined by its destructor.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quoma::test {

struct Route {
  int status = 200;
  std::string body;
  std::optional<std::string> file;  // body read from this file instead
  std::vector<std::pair<std::string, std::string>> headers;
  bool send_length = true;          // false: the body ends when the connection closes
  std::size_t chunk = 64 * 1024;    // bytes per write
  std::chrono::milliseconds pause{0};  // pause after each write (throttling)
  std::optional<std::size_t> stall_after;  // stop sending after this many bytes, keep open
  std::optional<std::size_t> abort_after;  // close the connection after this many bytes
  bool silent = false;                     // read the request, never answer, keep open
};

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  void route(const std::string& path, Route route);
  // A redirect from `from` to `location` (absolute, or a path on this server).
  void redirect(const std::string& from, const std::string& location, int status = 302);
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  // Requests received for a path, and every path in arrival order.
  int hits(const std::string& path) const;
  std::vector<std::string> requests() const;

  // A loopback port nobody listens on (connections are refused).
  static int refused_port();

 private:
  void accept_loop();
  void serve(int fd);
  void send_response(int fd, const Route& route);
  bool wait_stop(std::chrono::milliseconds d);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace quoma::test
