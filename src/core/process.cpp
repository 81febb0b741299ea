#include "core/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/unique_fd.hpp"

extern char** environ;

namespace quoma {
namespace {

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return system_error("pipe", errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The child's environment: ours, with the requested changes.
std::vector<std::string> build_environment(const ProcessOptions& o) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : o.env_unset) vars.erase(name);
  for (const auto& [name, value] : o.env_set) vars[name] = value;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns posix_spawn attributes and file actions.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Signal mask emptied and every signal back to its default disposition in the child.
  void reset_signals(short extra_flags) {
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags);
  }
};

// Closes, in the child, every descriptor that is open here now (but 0-2): for a C
// library without a close-from action. Descriptors opened meanwhile by other threads
// are close-on-exec wherever this program opens them.
void close_open_descriptors(posix_spawn_file_actions_t& actions) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > STDERR_FILENO && fd != own) posix_spawn_file_actions_addclose(&actions, fd);
  }
  ::closedir(dir);
}

// Only 0-2 reach a child: a descriptor of ours that is not close-on-exec (a library's
// socket, a stream's file) must never live on in a server. Added last, after the dup2s
// that read from descriptors above 2.
void close_inherited(posix_spawn_file_actions_t& actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // close_range in the child; glibc walks /proc/self/fd itself where the kernel lacks it.
  if (posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0) return;
#endif
  close_open_descriptors(actions);
}

Result<pid_t> spawn(const ProcessOptions& o, SpawnSetup& setup) {
  if (o.argv.empty() || o.argv.front().empty()) return Error("启动进程失败: 没有程序");
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, o.cwd->c_str());
  close_inherited(setup.actions);
  std::vector<std::string> argv = o.argv;
  std::vector<std::string> env = build_environment(o);
  auto argv_c = c_strings(argv);
  auto env_c = c_strings(env);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, argv_c.data(),
                          env_c.data());
  if (rc != 0) return system_error("启动进程失败 " + o.argv.front(), rc);
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

Result<UniqueFd> open_output_file(const std::string& path) {
  // Non-blocking for the open alone: a FIFO in the log's place without a reader fails
  // at once instead of holding the start.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return system_error("打开日志文件失败 " + path, errno);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return UniqueFd(fd);
}

enum class WaitEnd { Exited, TimedOut, Stopped };

constexpr long long kStopPollMs = 100;

// How long one poll may block: until the deadline, and no longer than the stop poll when
// a stop check is given. Negative: no limit. Zero or less with a deadline: time is up.
long long poll_limit_ms(std::optional<std::chrono::steady_clock::time_point> deadline, bool stoppable) {
  long long limit = -1;
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    limit = std::max<long long>(left.count(), 0);
  }
  if (stoppable) limit = limit < 0 ? kStopPollMs : std::min(limit, kStopPollMs);
  return limit;
}

bool past(std::optional<std::chrono::steady_clock::time_point> deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// Waits for the child's own exit until the deadline or the stop check; the child is then
// still running and unreaped.
WaitEnd wait_exit_until(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline,
                        const std::function<bool()>& should_stop) {
  if (!deadline && !should_stop) return WaitEnd::Exited;
  UniqueFd pidfd(open_pidfd(pid));
  while (true) {
    if (past(deadline)) return WaitEnd::TimedOut;
    if (should_stop && should_stop()) return WaitEnd::Stopped;
    long long limit = poll_limit_ms(deadline, static_cast<bool>(should_stop));
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(limit, 1 << 30)));
      if (r > 0) return WaitEnd::Exited;
      if (r < 0 && errno != EINTR) return WaitEnd::Exited;
    } else {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return WaitEnd::Exited;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Feeds stdin and drains both output pipes until the child closes them, time runs out
// or the stop check answers true.
WaitEnd pump(UniqueFd& in, UniqueFd& out, UniqueFd& err, const std::string* input, ProcessOutput& result,
             std::optional<std::chrono::steady_clock::time_point> deadline,
             const std::function<bool()>& should_stop) {
  std::size_t written = 0;
  if (in.get() >= 0) set_nonblocking(in.get());
  char buf[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    int in_idx = -1, out_idx = -1, err_idx = -1;
    if (in.get() >= 0) { in_idx = n; fds[n++] = {in.get(), POLLOUT, 0}; }
    if (out.get() >= 0) { out_idx = n; fds[n++] = {out.get(), POLLIN, 0}; }
    if (err.get() >= 0) { err_idx = n; fds[n++] = {err.get(), POLLIN, 0}; }
    if (past(deadline)) return WaitEnd::TimedOut;
    if (should_stop && should_stop()) return WaitEnd::Stopped;
    long long limit = poll_limit_ms(deadline, static_cast<bool>(should_stop));
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(limit, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitEnd::Exited;
    }
    if (ready == 0) continue;
    if (in_idx >= 0 && fds[in_idx].revents) {
      if (fds[in_idx].revents & (POLLERR | POLLHUP)) {
        in.reset();
      } else {
        ssize_t w = ::write(in.get(), input->data() + written, input->size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) in.reset();
      }
    }
    auto drain = [&](int idx, UniqueFd& fd, std::string& sink) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.reset();
      }
    };
    drain(out_idx, out, result.out);
    drain(err_idx, err, result.err);
  }
  return WaitEnd::Exited;
}

}  // namespace

namespace {

// A child that ran out of time or was stopped is killed with its process group.
void end_early(pid_t pid, WaitEnd end, ProcessOutput& result) {
  if (end == WaitEnd::Exited) return;
  result.timed_out = end == WaitEnd::TimedOut;
  result.stopped = end == WaitEnd::Stopped;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

int collect(pid_t pid, ProcessOutput& result) {
  int status = wait_child(pid);
  if (status >= 0 && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (status >= 0 && WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return status;
}

Result<ProcessOutput> run_to_file(const ProcessOptions& options) {
  if (options.stdin_data) return Error("启动进程失败: 输出写入文件时不能提供标准输入");
  auto file = open_output_file(*options.output_file);
  if (!file) return std::move(file).error();
  SpawnSetup setup;
  setup.reset_signals(POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, file->get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, file->get(), STDERR_FILENO);
  auto pid = spawn(options, setup);
  if (!pid) return std::move(pid).error();
  file->reset();
  ProcessOutput result;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  end_early(*pid, wait_exit_until(*pid, deadline, options.should_stop), result);
  collect(*pid, result);
  return result;
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessOptions& options) {
  ignore_sigpipe_once();
  if (options.output_file) return run_to_file(options);
  auto out_pipe = make_pipe();
  auto err_pipe = make_pipe();
  if (!out_pipe) return std::move(out_pipe).error();
  if (!err_pipe) return std::move(err_pipe).error();
  Pipe in_pipe;
  if (options.stdin_data) {
    auto p = make_pipe();
    if (!p) return std::move(p).error();
    in_pipe = std::move(*p);
  }

  SpawnSetup setup;
  // A group of its own, so a time-out can end the whole tree the child started.
  setup.reset_signals(POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  if (options.stdin_data) {
    posix_spawn_file_actions_adddup2(&setup.actions, in_pipe.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), STDERR_FILENO);

  auto pid = spawn(options, setup);
  if (!pid) return std::move(pid).error();
  in_pipe.read.reset();
  out_pipe->write.reset();
  err_pipe->write.reset();

  ProcessOutput result;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  const std::string* input = options.stdin_data ? &*options.stdin_data : nullptr;
  auto end = pump(in_pipe.write, out_pipe->read, err_pipe->read, input, result, deadline, options.should_stop);
  // A child that closed its output may still run: the limit holds until it is reaped.
  if (end == WaitEnd::Exited) end = wait_exit_until(*pid, deadline, options.should_stop);
  end_early(*pid, end, result);
  collect(*pid, result);
  return result;
}

Result<pid_t> spawn_detached(const ProcessOptions& options, ChildStdio stdio) {
  ignore_sigpipe_once();
  SpawnSetup setup;
  setup.reset_signals(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  UniqueFd log;
  if (stdio == ChildStdio::Null) {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (stdio == ChildStdio::LogFile) {
    if (!options.output_file) return Error("启动进程失败: 没有日志文件");
    auto file = open_output_file(*options.output_file);
    if (!file) return std::move(file).error();
    log = std::move(*file);
    posix_spawn_file_actions_adddup2(&setup.actions, log.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, log.get(), STDERR_FILENO);
  }
  auto pid = spawn(options, setup);
  if (!pid) return pid;
  // The reaper: servers run for as long as they like, and are collected when they end.
  std::thread([p = *pid] { wait_child(p); }).detach();
  return pid;
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int send_pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool program_exists(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace quoma
