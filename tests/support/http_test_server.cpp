/*
 * Serves scripted replies on a loopback socket. One thread accepts connections and starts a worker
 * for each; the worker reads one request head, logs its path, copies the matching route and
 * answers, or holds the connection without a word. mutex_ guards the routes, the log, the open
 * descriptors and, while connections are accepted, the worker list. Stopping sets stopping_, shuts
 * the sockets down to end blocked calls, and joins the acceptor before the workers.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quoma::test {

namespace {

int bind_loopback(int* port_out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below tells which.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port_out = ntohs(addr.sin_port);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // could end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

HttpTestServer::HttpTestServer() {
  listen_fd_ = bind_loopback(&port_);
  ::listen(listen_fd_, 64);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::scoped_lock lock(mutex_);
    stopping_ = true;
    // Shut down, not closed: this ends a blocked recv or send, while the worker still owns the
    // descriptor and closes it itself.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // After this join nothing adds to workers_, so the loop below needs no lock. Holding it there
  // would deadlock, as workers take it to finish.
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& t : workers_) t.join();
}

int HttpTestServer::refused_port() {
  int port = 0;
  int fd = bind_loopback(&port);
  ::close(fd);  // bound but never listening: nothing accepts on it now
  return port;
}

void HttpTestServer::route(const std::string& path, Route route) {
  std::scoped_lock lock(mutex_);
  routes_[path] = std::move(route);
}

void HttpTestServer::redirect(const std::string& from, const std::string& location, int status) {
  Route r;
  r.status = status;
  // A path such as "/b" becomes a full URL on this server; anything else is sent as given. The
  // location must not be empty, since front() needs a character.
  r.headers.emplace_back("Location", location.front() == '/' ? url(location) : location);
  route(from, std::move(r));
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int HttpTestServer::hits(const std::string& path) const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(std::count(requests_.begin(), requests_.end(), path));
}

std::vector<std::string> HttpTestServer::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

void HttpTestServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::scoped_lock lock(mutex_);
    // A connection accepted while the destructor runs has missed its shutdown pass, and a worker
    // for it could wait in recv for good, so none is started.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool HttpTestServer::wait_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // True means the server is stopping, false that the time has passed. The predicate also catches
  // a stop that came before the wait began.
  return stop_cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void HttpTestServer::serve(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method, path;
  line >> method >> path;
  Route route;
  {
    std::scoped_lock lock(mutex_);
    // Logged before the reply goes out, so a client that has its answer finds the request already
    // counted by hits().
    requests_.push_back(path);
    auto it = routes_.find(path);
    if (it != routes_.end()) {
      // A copy, so the slow sending below runs without the lock and a later route() call does not
      // change a reply under way.
      route = it->second;
    } else {
      route.status = 404;
      route.body = "not found";
    }
  }
  if (route.silent) {
    wait_stop(std::chrono::minutes(10));
  } else if (!path.empty()) {
    send_response(fd, route);
  }
  {
    std::scoped_lock lock(mutex_);
    // Taken off the list before the close; otherwise the destructor could shut down a number the
    // system has since given to another descriptor.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void HttpTestServer::send_response(int fd, const Route& route) {
  std::string body = route.body;
  if (route.file) {
    std::ifstream in(*route.file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    body = ss.str();
  }
  std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
  for (const auto& [k, v] : route.headers) head += k + ": " + v + "\r\n";
  // States the full body size even when abort_after or stall_after will cut the body, which lets
  // the client notice the missing bytes.
  if (route.send_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head)) return;
  std::size_t sent = 0;
  while (sent < body.size()) {
    if (route.abort_after && sent >= *route.abort_after) {
      linger lg{1, 0};  // reset, so the client sees the body cut short
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      return;
    }
    if (route.stall_after && sent >= *route.stall_after) {
      wait_stop(std::chrono::minutes(10));
      return;
    }
    // chunk must be above 0, or sent would not move. The limits trim a write to end exactly on
    // them: with a 200000 byte body, chunk 65536 and abort_after 100000, the writes are 65536 and
    // 34464 bytes, and the next round aborts. A limit at or past the body's size has no effect, as
    // the loop ends first.
    std::size_t n = std::min(route.chunk, body.size() - sent);
    if (route.abort_after) n = std::min(n, *route.abort_after - sent);
    if (route.stall_after) n = std::min(n, *route.stall_after - sent);
    if (!send_all(fd, std::string_view(body).substr(sent, n))) return;
    sent += n;
    if (route.pause.count() > 0 && wait_stop(route.pause)) return;
  }
}

}  // namespace quoma::test
