#include "manager/services/run_control.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/process.hpp"
#include "core/system_program.hpp"
#include "core/unique_fd.hpp"

namespace quoma::run_control {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string program_name(const std::vector<std::string>& argv) {
  return argv.empty() ? std::string() : fs::path(argv.front()).filename().string();
}

ProcessOptions process_options(const Launch& launch) {
  ProcessOptions o;
  o.argv = launch.argv;
  if (launch.die_with_starter) die_with_starter(o.argv);
  if (launch.cwd) o.cwd = launch.cwd->string();
  o.env_set = launch.env_set;
  o.env_unset = launch.env_unset;
  o.output_file = launch.log_file.string();
  return o;
}

Status prepare_log(const fs::path& log_file) {
  std::error_code ec;
  if (log_file.has_parent_path()) fs::create_directories(log_file.parent_path(), ec);
  if (ec) return Error(fmt::format("创建日志目录失败 {}: {}", log_file.parent_path().string(), ec.message()));
  return {};
}

Status write_pid(const fs::path& path, pid_t pid) {
  auto tmp = TemporaryFile::write(path, std::to_string(pid) + "\n");
  Status written = tmp ? std::move(*tmp).rename_over(path) : Status(std::move(tmp).error());
  // The reason names the file it was about: "<file>: <system's reason>".
  if (!written) return Error("写入进程号文件失败: " + written.error().message());
  return {};
}

// ": <the server's reason>" or nothing, for failure messages.
std::string log_tail_suffix(const fs::path& log_file, std::uintmax_t from = 0, const LogLevels& levels = {}) {
  auto said = log_reason(log_file, levels, from);
  return said.empty() ? std::string() : ": " + said;
}

// A stream socket connected to the unix socket at `path`; a path longer than sun_path is
// reached through its folder's descriptor. Invalid when nothing accepts there (or, with
// `nonblocking`, when its queue is full).
UniqueFd connect_unix(const fs::path& path, bool nonblocking = false) {
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
  if (sock.get() < 0) return UniqueFd();
  UniqueFd dir;
  std::string target = path.string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (target.size() >= sizeof addr.sun_path) {
    dir = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return UniqueFd();
    target = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + path.filename().string();
    if (target.size() >= sizeof addr.sun_path) return UniqueFd();
  }
  std::copy(target.begin(), target.end(), addr.sun_path);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return sock;
}

bool unix_socket_accepting(const fs::path& path, bool greets) {
  UniqueFd sock = connect_unix(path);
  if (sock.get() < 0) return false;
  if (!greets) return true;
  pollfd p{sock.get(), POLLIN, 0};
  char first = 0;
  return ::poll(&p, 1, 250) == 1 && ::recv(sock.get(), &first, 1, MSG_DONTWAIT) == 1;
}

bool status_line_reads(const fs::path& file, std::size_t index, const std::string& text) {
  return pid_file_line(file, index) == text;
}

bool ready_now(std::optional<pid_t> pid, const ServerIdentity& identity, const Readiness& ready) {
  if (ready.pid_file && !find_server(*ready.pid_file, identity)) return false;
  if (ready.pid_file && ready.status_line && !status_line_reads(*ready.pid_file, *ready.status_line, ready.status_text))
    return false;
  if (ready.listening_port && !(pid && listens_on(*pid, *ready.listening_port))) return false;
  if (ready.unix_socket && !unix_socket_accepting(*ready.unix_socket, ready.unix_socket_greets)) return false;
  if (ready.tcp_port && !tcp_port_accepting(ready.tcp_host, *ready.tcp_port)) return false;
  if (ready.condition && !ready.condition()) return false;
  return true;
}

}  // namespace

void die_with_starter(std::vector<std::string>& argv) {
  // setpriv sets the parent-death signal and execs the program, which keeps it.
  static const auto setpriv = system_program_path("setpriv");
  if (setpriv) argv.insert(argv.begin(), {*setpriv, "--pdeathsig", "KILL", "--"});
}

Result<pid_t> start_detached(const Launch& launch) {
  if (auto st = prepare_log(launch.log_file); !st) return std::move(st).error();
  // A pid file that cannot be written fails the start before there is a child to end:
  // ending it afterwards can miss one caught in the middle of its exec.
  if (launch.write_pid_file) {
    auto probe = TemporaryFile::write(*launch.write_pid_file, "");
    if (!probe) return Error("写入进程号文件失败: " + probe.error().message());
  }
  auto pid = spawn_detached(process_options(launch), ChildStdio::LogFile);
  if (!pid) return std::move(pid).error();
  if (launch.write_pid_file) {
    if (auto st = write_pid(*launch.write_pid_file, *pid); !st) {
      // Our child, unless it already ended and its pid went on: pinned, then checked by
      // its arguments (the wrapper's before it execs, the program's after).
      auto child = PinnedProcess::pin(*pid);
      const auto args = process_arguments(*pid);
      if (child && (args == launch.argv || args == process_options(launch).argv)) child->signal(SIGKILL);
      return std::move(st).error();
    }
  }
  log::info(log_module::kRunControl, "已启动 {} (pid {})", program_name(launch.argv), *pid);
  return *pid;
}

Status run_daemonizing(const Launch& launch, milliseconds limit) {
  if (auto st = prepare_log(launch.log_file); !st) return st;
  auto options = process_options(launch);
  options.timeout = limit;
  auto out = run_process(options);
  if (!out) return std::move(out).error();
  if (out->timed_out)
    return Error(fmt::format("{} 在 {} 秒内没有结束{}", program_name(launch.argv), limit.count() / 1000,
                             log_tail_suffix(launch.log_file)));
  if (!out->success())
    return Error(fmt::format("{} 退出码 {}{}", program_name(launch.argv), out->exit_code, log_tail_suffix(launch.log_file)));
  return {};
}

milliseconds ready_limit(milliseconds limit) {
  const char* text = std::getenv("QUOMA_READY_LIMIT_SECONDS");
  if (text == nullptr || *text == '\0') return limit;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 0) return limit;
  return std::min(limit, milliseconds(seconds * 1000));
}

Status wait_until_ready(std::optional<pid_t> pid, const ServerIdentity& identity, const Readiness& ready,
                        const fs::path& log_file, bool* timed_out) {
  if (timed_out) *timed_out = false;
  const milliseconds limit = ready_limit(ready.timeout);
  auto deadline = Clock::now() + limit;
  auto pause = milliseconds(5);
  while (true) {
    if ((!pid || !process_stopped(*pid)) && ready_now(pid, identity, ready)) return {};
    if (pid && !process_alive(*pid))
      return Error("服务器在就绪前已退出" + log_tail_suffix(log_file, ready.log_from, ready.log_levels));
    if (Clock::now() >= deadline) {
      if (timed_out) *timed_out = true;
      return Error(fmt::format("等待服务器就绪超时 ({} 秒){}", limit.count() / 1000,
                               log_tail_suffix(log_file, ready.log_from, ready.log_levels)));
    }
    std::this_thread::sleep_for(pause);
    // A short cap: each poll costs a few system calls, and every pause is start latency.
    pause = std::min(pause * 2, milliseconds(25));
  }
}

bool wait_port_released(std::uint16_t port, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  auto pause = milliseconds(5);
  while (port_has_listener(port)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(100));
  }
  return true;
}

std::uintmax_t log_size(const fs::path& log_file) {
  std::error_code ec;
  auto size = fs::file_size(log_file, ec);
  return ec ? 0 : size;
}

namespace {

// The log's lines written from offset `from` on (at most the last `max` bytes of them,
// from the first whole line), blank ones left out; none when it is not a regular file.
std::vector<std::string> log_lines(const fs::path& log_file, std::uintmax_t from, std::uintmax_t max) {
  // A FIFO or a device in the log's place is never waited on.
  UniqueFd fd(::open(log_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  // A log that shrank since (rotated) is read from its start.
  const std::uintmax_t first = from <= size ? from : 0;
  const std::uintmax_t start = std::max(first, size > max ? size - max : 0);
  std::string text(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (start > first) {
    auto cut = text.find('\n');
    text.erase(0, cut == std::string::npos ? text.size() : cut + 1);
  }
  std::vector<std::string> kept;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) kept.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return kept;
}

std::string joined_lines(std::span<const std::string> lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

std::string log_tail(const fs::path& log_file, std::size_t lines, std::uintmax_t from) {
  auto kept = log_lines(log_file, from, 4096);
  if (kept.size() > lines) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(lines));
  return joined_lines(kept);
}

std::string log_reason(const fs::path& log_file, const LogLevels& levels, std::uintmax_t from, std::size_t lines) {
  constexpr std::size_t kMax = 4096;
  const auto holds = [](const std::string& line, std::span<const std::string_view> marks) {
    return std::any_of(marks.begin(), marks.end(),
                       [&](std::string_view m) { return line.find(m) != std::string::npos; });
  };
  std::string text;
  std::size_t taken = 0;
  // A start writes little; a server that ran long before it failed, more: its end is read.
  for (const auto& line : levels.reason.empty() ? std::vector<std::string>()
                                                 : log_lines(log_file, from, std::uintmax_t{64} << 10)) {
    if (!holds(line, levels.reason) && holds(line, levels.lesser)) continue;
    // The first of them say why; the later ones mostly echo it ("Aborting").
    if (taken == lines || (taken > 0 && text.size() + 1 + line.size() > kMax)) break;
    if (taken++ > 0) text += '\n';
    text += line;
  }
  if (taken == 0) return log_tail(log_file, 15, from);
  if (text.size() > kMax) {
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    text.resize(cut);
  }
  return text;
}

std::optional<pid_t> unix_socket_peer(const fs::path& path) {
  UniqueFd sock = connect_unix(path, true);
  if (sock.get() < 0) return std::nullopt;
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.pid <= 0) return std::nullopt;
  return cred.pid;
}

bool tcp_port_accepting(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    UniqueFd sock(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (sock.get() < 0) continue;
    if (::connect(sock.get(), a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
      break;
    }
    if (errno != EINPROGRESS) continue;
    pollfd p{sock.get(), POLLOUT, 0};
    if (::poll(&p, 1, 500) != 1) continue;
    int err = 0;
    socklen_t len = sizeof err;
    ok = ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::freeaddrinfo(found);
  return ok;
}

}  // namespace quoma::run_control
