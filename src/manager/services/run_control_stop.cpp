// Supervision: waiting for a server to end, and stopping it with its whole tree.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/run_control.hpp"

namespace quoma::run_control {

using Clock = std::chrono::steady_clock;

namespace {

// QUOMA_STOP_GRACE_SECONDS caps every grace (slow-shutdown tests, impatient users).
milliseconds capped(milliseconds grace) {
  const char* text = std::getenv("QUOMA_STOP_GRACE_SECONDS");
  if (text == nullptr || *text == '\0') return grace;
  char* end = nullptr;
  long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds < 0) return grace;
  return std::min(grace, milliseconds(seconds * 1000));
}

// What the server started, each pinned by a pidfd when first seen, so a pid reused after
// its process ended is never signalled.
class Tree {
 public:
  explicit Tree(pid_t root) : root_(root) {}

  void refresh() {
    for (pid_t pid : descendants(root_)) {
      if (members_.count(pid)) continue;
      UniqueFd fd(open_pidfd(pid));
      if (fd.get() >= 0) members_.emplace(pid, std::move(fd));
    }
  }

  // SIGKILL to every member still alive and to its process group; how many were alive.
  int kill_all() {
    int alive = 0;
    for (auto& [pid, fd] : members_) {
      if (!process_alive(pid)) continue;
      ++alive;
      // The group first: a helper's own children (an archive command's shell) go with it.
      if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
      send_pidfd_signal(fd.get(), SIGKILL);
    }
    return alive;
  }

  bool all_gone() const {
    return std::none_of(members_.begin(), members_.end(), [](const auto& m) { return process_alive(m.first); });
  }

 private:
  pid_t root_;
  std::map<pid_t, UniqueFd> members_;
};

// Waits for the leader's end, following its tree meanwhile.
bool wait_following(pid_t pid, Tree& tree, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    tree.refresh();
    if (wait_for_exit(pid, std::min(milliseconds(250), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()))))
      return true;
    if (Clock::now() >= deadline) return false;
  }
}

}  // namespace

bool wait_for_exit(pid_t pid, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  UniqueFd pidfd(open_pidfd(pid));
  if (pidfd.get() < 0) {
    int err = errno;
    return err == ESRCH || !process_alive(pid);
  }
  while (process_alive(pid)) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Readable once the process has ended; the /proc check covers a zombie that
    // another waiter already collected.
    pollfd p{pidfd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (r > 0) return true;
  }
  return true;
}

Result<StopResult> stop_server(pid_t pid, const ServerIdentity& identity, const StopOptions& options) {
  // The pidfd pins the process we checked, so a pid reused meanwhile is never signalled.
  UniqueFd pidfd(open_pidfd(pid));
  if (pidfd.get() < 0) {
    if (errno == ESRCH) return StopResult::Stopped;
    return Error(fmt::format("无法打开进程 {}: {}", pid, std::strerror(errno)));
  }
  if (!is_server(pid, identity)) return Error(fmt::format("进程 {} 不是该服务的服务器", pid));
  Tree tree(pid);
  tree.refresh();
  if (send_pidfd_signal(pidfd.get(), options.signal) != 0 && errno != ESRCH)
    return Error(fmt::format("发送信号给进程 {} 失败: {}", pid, std::strerror(errno)));
  const auto grace = capped(options.grace);
  if (wait_following(pid, tree, grace)) {
    // Helpers that outlived their server (an archive command, say) hold its resources.
    wait_following(pid, tree, milliseconds(0));
    if (tree.kill_all() > 0) log::warn(log_module::kRunControl, "进程 {} 退出后结束了它留下的子进程", pid);
    return StopResult::Stopped;
  }
  if (options.second_signal) {
    log::warn(log_module::kRunControl, "进程 {} 在 {} 秒内没有退出，发送信号 {}", pid, grace.count() / 1000,
              *options.second_signal);
    send_pidfd_signal(pidfd.get(), *options.second_signal);
    if (wait_following(pid, tree, capped(options.second_grace))) {
      tree.kill_all();
      return StopResult::Killed;
    }
  }
  log::warn(log_module::kRunControl, "进程 {} 没有退出，强制结束它和它启动的进程", pid);
  tree.refresh();
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  send_pidfd_signal(pidfd.get(), SIGKILL);
  tree.kill_all();
  bool gone = wait_for_exit(pid, std::chrono::seconds(10));
  for (int i = 0; i < 100 && !tree.all_gone(); ++i) wait_for_exit(pid, milliseconds(100));
  if (gone) return StopResult::Killed;
  return Error(fmt::format("无法结束进程 {}", pid));
}

Status signal_server(pid_t pid, const ServerIdentity& identity, int signal) {
  UniqueFd pidfd(open_pidfd(pid));
  if (pidfd.get() < 0 || !is_server(pid, identity)) return Error(fmt::format("进程 {} 不是该服务的服务器", pid));
  if (send_pidfd_signal(pidfd.get(), signal) != 0)
    return Error(fmt::format("发送信号给进程 {} 失败: {}", pid, std::strerror(errno)));
  return {};
}

}  // namespace quoma::run_control
