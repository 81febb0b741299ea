/*
 * Decides whether this process becomes the running copy or passes its launch to one that already
 * runs. The outcome of a non-blocking lock picks the role: the winner binds the socket and gives a
 * worker an endless accept loop, the loser connects and sends its request as a line of JSON. On
 * the receiving side a connection is checked, read and parsed, then goes to the callback or, until
 * one is set, to a queue; both sit behind one mutex. The lock must come before the socket is
 * touched, because the winner deletes whatever socket file it finds.
 */
#include "platform/linux/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "core/worker_pool.hpp"
#include "types/json_depth.hpp"
#include "types/serde.hpp"

namespace quoma {
namespace {

// Tested before each read of up to 4096 bytes, so a line can end up to 4095 bytes above this.
constexpr size_t kMaxRequestBytes = 1 << 20;

struct Dispatch {
  std::mutex mutex;
  std::function<void(LaunchRequest)> callback;
  std::deque<LaunchRequest> waiting;
};

Dispatch& dispatch() {
  static auto* d = new Dispatch;  // leaked: the listener outlives every static
  return *d;
}

void deliver(LaunchRequest request) {
  auto& d = dispatch();
  std::function<void(LaunchRequest)> callback;
  {
    std::scoped_lock lock(d.mutex);
    if (!d.callback) {
      d.waiting.push_back(std::move(request));
      return;
    }
    // Copied under the lock but called after it is released, so a callback that itself calls
    // on_later_launch does not deadlock.
    callback = d.callback;
  }
  callback(std::move(request));
}

bool peer_is_us(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // are refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all_to(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a closed peer into
    // an EPIPE error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void serve_connection(UniqueFd conn) {
  if (!peer_is_us(conn.get())) {
    log::warn("single-instance", "拒绝来自其他用户的启动请求");
    return;
  }
  // Connections are served one after another on the listening thread, so a silent client would
  // hold up later launches. After two seconds without data recv fails and the loop ends.
  timeval tv{2, 0};
  setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  char buf[4096];
  while (line.size() < kMaxRequestBytes && line.find('\n') == std::string::npos) {
    ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream, timeout and error all just stop the reading; what has arrived is still
    // parsed, so a complete object without its newline is accepted.
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  LaunchRequest request;
  if (!parse_launch_request(line, request)) {
    log::warn("single-instance", "无法解析新实例的启动请求");
    return;
  }
  deliver(std::move(request));
}

void listen_forever(int listen_fd) {
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      log::error("single-instance", "监听新实例失败: {}", std::strerror(errno));
      // Errors such as running out of descriptors persist, and without the pause this loop would
      // spin and flood the log.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    serve_connection(UniqueFd(c));
  }
}

// Connects to the running copy, retrying for a moment: it may hold the lock but not
// yet listen.
UniqueFd connect_running(const std::string& socket_path, std::string& error) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) {
    error = "套接字路径过长: " + socket_path;
    return UniqueFd();
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    // Each attempt gets a fresh socket, since the state of one whose connect failed is not
    // portable. At 25 ms apart, three seconds allow roughly 120 attempts.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
      error = fmt::format("创建套接字失败: {}", std::strerror(errno));
      return UniqueFd();
    }
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    int err = errno;
    if (std::chrono::steady_clock::now() > deadline) {
      error = fmt::format("无法连接正在运行的实例: {}", std::strerror(err));
      return UniqueFd();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

InstanceCheck unchecked(std::string why) {
  InstanceCheck c;
  c.kind = InstanceCheck::Kind::Unchecked;
  c.failure = std::move(why);
  return c;
}

// No answer is awaited: HandedOver means the bytes were sent, not that the other copy parsed them.
InstanceCheck hand_over(const std::string& socket_path, const LaunchRequest& request) {
  std::string error;
  UniqueFd fd = connect_running(socket_path, error);
  if (fd.get() < 0) return unchecked(error);
  if (!peer_is_us(fd.get())) return unchecked("正在运行的实例属于其他用户");
  if (!write_all_to(fd.get(), encode_launch_request(request) + "\n")) {
    return unchecked(fmt::format("发送启动参数失败: {}", std::strerror(errno)));
  }
  return {InstanceCheck::Kind::HandedOver, {}};
}

InstanceCheck become_primary(const std::string& socket_path) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return unchecked("套接字路径过长: " + socket_path);
  // We hold the lock, so a socket file here was left by a copy that is gone.
  ::unlink(socket_path.c_str());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return unchecked(fmt::format("创建套接字失败: {}", std::strerror(errno)));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0) {
    return unchecked(fmt::format("监听套接字失败: {}", std::strerror(errno)));
  }
  ::chmod(socket_path.c_str(), 0600);
  // Without release the descriptor would be closed on return, under the worker that accepts on it.
  int listen_fd = fd.release();  // kept for the whole run
  WorkerPool::global().spawn([listen_fd] { listen_forever(listen_fd); });
  return {InstanceCheck::Kind::Primary, {}};
}

bool private_folder(const std::string& path, bool create, std::string& error) {
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = fmt::format("无法创建目录 {}: {}", path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path fails the directory test below.
  // An existing folder passes mkdir's EEXIST and must meet the same conditions.
  if (::lstat(path.c_str(), &st) != 0) {
    error = fmt::format("无法读取目录 {}: {}", path, std::strerror(errno));
    return false;
  }
  // Mode 0700 & 077 gives 0 and passes; 0755 & 077 gives 055 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    error = fmt::format("目录 {} 不是当前用户的私有目录", path);
    return false;
  }
  return true;
}

}  // namespace

std::string instance_folder(std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string ignored;
    // A failure here only leads to the fallback, so the caller never sees its text.
    if (private_folder(runtime, false, ignored)) return runtime;
  }
  std::string fallback = fmt::format("/tmp/quoma-{}", getuid());
  if (private_folder(fallback, true, error)) return fallback;
  return {};
}

std::string encode_launch_request(const LaunchRequest& request) {
  Json j = {{"args", request.args}, {"cwd", request.cwd}};
  // Indent -1 keeps the object on one line and JSON escapes newlines inside texts, so the first
  // raw newline ends the request. Invalid UTF-8 in an argument is replaced rather than throwing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool parse_launch_request(const std::string& line, LaunchRequest& out) {
  // An object of a list of texts: anything deeper is no request, and is not parsed.
  if (json_text_deeper_than(line, 2)) return false;
  // With exceptions off, bad JSON yields a discarded value, which fails the object test. The
  // output is written only after both fields pass.
  Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return false;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || cwd == j.end() || !cwd->is_string()) return false;
  auto list = serde::read_string_list(*args);
  if (!list) return false;
  out.args = std::move(*list);
  out.cwd = cwd->get<std::string>();
  return true;
}

InstanceCheck check_single_instance(const LaunchRequest& request) {
  std::string error;
  std::string folder = instance_folder(error);
  if (folder.empty()) return unchecked(error);
  std::string lock_path = folder + "/quoma.lock";
  std::string socket_path = folder + "/quoma.sock";
  // CLOEXEC matters: servers we start must not inherit the lock and keep it after us.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return unchecked(fmt::format("无法打开锁文件 {}: {}", lock_path, std::strerror(errno)));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return unchecked(fmt::format("无法锁定 {}: {}", lock_path, std::strerror(errno)));
    return hand_over(socket_path, request);
  }
  InstanceCheck result = become_primary(socket_path);
  // Closing the descriptor would drop the flock, so the destructor must not run on it.
  lock.release();  // held until the process ends
  return result;
}

void on_later_launch(std::function<void(LaunchRequest)> callback) {
  auto& d = dispatch();
  std::deque<LaunchRequest> waiting;
  {
    std::scoped_lock lock(d.mutex);
    d.callback = callback;
    // Setting the callback and taking the queue under one lock means a launch is either drained
    // here or sent to the callback, never lost or delivered twice. The drained ones run on the
    // calling thread.
    waiting.swap(d.waiting);
  }
  for (auto& r : waiting) callback(std::move(r));
}

}  // namespace quoma
