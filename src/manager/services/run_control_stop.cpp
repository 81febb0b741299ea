// Supervision: waiting for a server to end, and stopping it with its whole tree.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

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
      auto known = members_.find(pid);
      // A member that ended and whose pid a new descendant took is pinned anew.
      if (known != members_.end() && known->second.alive()) continue;
      auto pinned = PinnedProcess::pin(pid);
      if (!pinned) continue;
      if (known != members_.end()) members_.erase(known);
      members_.emplace(pid, std::move(*pinned));
    }
  }

  // SIGKILL to every member still alive, with the group it leads; how many were alive.
  int kill_all() {
    int alive = 0;
    for (auto& [pid, member] : members_) {
      if (!member.alive()) continue;
      ++alive;
      // The group too: a helper's own children (an archive command's shell) go with it.
      member.kill_with_group();
    }
    return alive;
  }

  bool all_gone() const {
    return std::none_of(members_.begin(), members_.end(), [](const auto& m) { return m.second.alive(); });
  }

 private:
  pid_t root_;
  std::map<pid_t, PinnedProcess> members_;
};

// Whether a pidfd is readable: its process has ended.
bool pidfd_ended(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, wait_ms);
  return r > 0 || (r < 0 && errno != EINTR);
}

// Waits for the leader's end (through its pidfd), following its tree meanwhile.
bool wait_following(const PinnedProcess& leader, Tree& tree, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    tree.refresh();
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (pidfd_ended(leader.pidfd().get(), static_cast<int>(std::clamp<long long>(left.count(), 0, 250)))) return true;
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

std::optional<PinnedProcess> PinnedProcess::pin(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  UniqueFd fd(open_pidfd(pid));
  if (!fd.valid()) return std::nullopt;
  const pid_t group = ::getpgid(pid);
  // Still alive after the look at its group: the group read was the pinned process's.
  if (pidfd_ended(fd.get(), 0)) return std::nullopt;
  return PinnedProcess(pid, std::move(fd), group == pid);
}

bool PinnedProcess::alive() const { return fd_.valid() && !pidfd_ended(fd_.get(), 0); }

bool PinnedProcess::signal(int sig) const { return send_pidfd_signal(fd_.get(), sig) == 0; }

void PinnedProcess::kill_with_group() const {
  // While the leader lives its group id cannot go to another group; checked just before.
  if (led_group_ && alive() && ::getpgid(pid_) == pid_) ::kill(-pid_, SIGKILL);
  signal(SIGKILL);
}

Result<StopResult> stop_server(pid_t pid, const ServerIdentity& identity, const StopOptions& options) {
  // The pidfd pins the process we checked, so a pid reused meanwhile is never signalled.
  auto server = PinnedProcess::pin(pid);
  if (!server) {
    const int err = errno;
    if (!process_alive(pid)) return StopResult::Stopped;
    return Error(fmt::format("无法打开进程 {}: {}", pid, std::strerror(err)));
  }
  const bool ours = is_server(pid, identity);
  // Ended meanwhile, or the check was of the pinned process: it is still alive after it.
  if (!server->alive()) return StopResult::Stopped;
  if (!ours) return Error(fmt::format("进程 {} 不是该服务的服务器", pid));
  Tree tree(pid);
  tree.refresh();
  if (!server->signal(options.signal) && errno != ESRCH)
    return Error(fmt::format("发送信号给进程 {} 失败: {}", pid, std::strerror(errno)));
  const auto grace = capped(options.grace);
  if (wait_following(*server, tree, grace)) {
    // Helpers that outlived their server (an archive command, say) hold its resources.
    wait_following(*server, tree, milliseconds(0));
    if (tree.kill_all() > 0) log::warn(log_module::kRunControl, "进程 {} 退出后结束了它留下的子进程", pid);
    return StopResult::Stopped;
  }
  if (options.second_signal) {
    log::warn(log_module::kRunControl, "进程 {} 在 {} 秒内没有退出，发送信号 {}", pid, grace.count() / 1000,
              *options.second_signal);
    server->signal(*options.second_signal);
    if (wait_following(*server, tree, capped(options.second_grace))) {
      tree.kill_all();
      return StopResult::Killed;
    }
  }
  log::warn(log_module::kRunControl, "进程 {} 没有退出，强制结束它和它启动的进程", pid);
  tree.refresh();
  server->kill_with_group();
  tree.kill_all();
  bool gone = pidfd_ended(server->pidfd().get(), 10000);
  for (int i = 0; i < 100 && !tree.all_gone(); ++i) std::this_thread::sleep_for(milliseconds(100));
  if (gone) return StopResult::Killed;
  return Error(fmt::format("无法结束进程 {}", pid));
}

std::vector<PinnedProcess> pin_servers(std::span<const ServerProcess> found, const ServerIdentity& identity) {
  std::vector<PinnedProcess> pinned;
  for (const auto& p : found) {
    auto pin = PinnedProcess::pin(p.pid);
    // Checked again once pinned: the pid may have gone to another process meanwhile.
    if (pin && is_server(p.pid, identity) && parent_of(p.pid) == p.parent && pin->alive())
      pinned.push_back(std::move(*pin));
  }
  return pinned;
}

std::vector<PinnedProcess> leftovers(const ServerIdentity& identity) {
  return pin_servers(server_processes(identity), identity);
}

EndedProcesses end_processes(std::vector<PinnedProcess> processes, const StopOptions& options) {
  std::vector<Tree> trees;
  std::erase_if(processes, [](const PinnedProcess& p) { return !p.alive(); });
  for (const auto& p : processes) trees.emplace_back(p.pid()).refresh();
  // Waits until every process has ended or the grace is over, following their trees.
  auto wait_all = [&](milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
      for (auto& t : trees) t.refresh();
      auto left = std::find_if(processes.begin(), processes.end(), [](const auto& p) { return p.alive(); });
      if (left == processes.end()) return true;
      auto rest = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (rest.count() <= 0) return false;
      pidfd_ended(left->pidfd().get(), static_cast<int>(std::min<long long>(rest.count(), 100)));
    }
  };
  for (const auto& p : processes) p.signal(options.signal);
  bool done = wait_all(capped(options.grace));
  if (!done && options.second_signal) {
    for (const auto& p : processes)
      if (p.alive()) p.signal(*options.second_signal);
    done = wait_all(capped(options.second_grace));
  }
  for (auto& t : trees) t.refresh();
  if (!done) {
    log::warn(log_module::kRunControl, "留下的进程没有按时退出，强制结束");
    for (const auto& p : processes)
      if (p.alive()) p.kill_with_group();
  }
  for (auto& t : trees) t.kill_all();
  wait_all(std::chrono::seconds(10));
  EndedProcesses out;
  for (const auto& p : processes) (p.alive() ? out.survived : out.ended).push_back(p.pid());
  if (!out.survived.empty())
    log::error(log_module::kRunControl, "进程 {} 在强制结束后仍在运行", fmt::join(out.survived, ", "));
  return out;
}

Status signal_server(pid_t pid, const ServerIdentity& identity, int signal) {
  auto server = PinnedProcess::pin(pid);
  if (!server || !is_server(pid, identity) || !server->alive())
    return Error(fmt::format("进程 {} 不是该服务的服务器", pid));
  if (!server->signal(signal)) return Error(fmt::format("发送信号给进程 {} 失败: {}", pid, std::strerror(errno)));
  return {};
}

}  // namespace quoma::run_control
