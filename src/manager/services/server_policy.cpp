#include "manager/services/server_policy.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "manager/services/folder_owners.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_pid_file.hpp"

namespace quoma::lifecycle {

namespace {

// The databases that find nothing to stop have stopped; MySQL's and MariaDB's stop, and
// nginx's, say that nothing ran.
constexpr std::array<ServerPolicy, 5> kPolicies{{
    {ServiceType::Mysql, "{display} 服务未运行"},
    {ServiceType::Mariadb, "{display} 服务未运行"},
    {ServiceType::Postgresql, ""},
    {ServiceType::Mongodb, ""},
    {ServiceType::Nginx, "没有找到使用配置文件 {config} 运行的 Nginx 主进程"},
}};

// A repair that fails is logged once per pid file and reason: a card polls every half
// second.
void repair_pid_file(const ServerPlace& place, pid_t pid) {
  static std::mutex mutex;
  static auto* failed = new std::map<std::string, std::string>();  // leaked on purpose
  const Status st = put_pid_file_right(place, pid);
  std::scoped_lock lock(mutex);
  const std::string path = place.pid_file().string();
  if (st) {
    failed->erase(path);
    return;
  }
  auto [it, fresh] = failed->try_emplace(path, st.error().message());
  if (!fresh && it->second == st.error().message()) return;
  it->second = st.error().message();
  log::warn(log_module::kRunControl, "无法重写 {} 的进程号文件: {}", place.rule().display, st.error().message());
}

}  // namespace

const ServerPolicy* server_policy(ServiceType type) {
  for (const auto& row : kPolicies)
    if (row.type == type) return &row;
  return nullptr;
}

std::string nothing_running(const ServerPlace& place) {
  const ServerPolicy* row = server_policy(place.type());
  if (row == nullptr || row->nothing_to_stop.empty()) return {};
  return fmt::format(fmt::runtime(row->nothing_to_stop), fmt::arg("display", place.rule().display),
                     fmt::arg("config", place.config.string()));
}

std::optional<pid_t> polled_server(const ServerPlace& place) {
  const ServerLook found = look_running(place);
  if (!found.pid || found.named || place.rule().pid_text == PidText::ServersOwn) return found.pid;
  // Only while nobody starts or stops the record, and only for the server found again
  // under the lock: a server ended meanwhile is not written back.
  if (auto lock = lock_record(place.record, std::chrono::milliseconds(0)); lock && server_pid(place) == found.pid)
    repair_pid_file(place, *found.pid);
  return found.pid;
}

Result<pid_t> client_server(const ServerPlace& place, const ClientEnd& end) {
  const std::string_view display = place.rule().display;
  auto pid = server_pid(place);
  if (!pid) return Error(fmt::format("{} 服务未运行", display));
  if (run_control::process_stopped(*pid)) return Error(fmt::format("{} 服务器没有响应 (进程 {} 已暂停)", display, *pid));
  const auto held = run_control::listeners_of(*pid);
  if (end.unix_socket) {
    const bool holds = std::any_of(held.unix_paths.begin(), held.unix_paths.end(),
                                   [&](const std::string& path) {
                                     std::error_code a, b;
                                     return same_path(path, *end.unix_socket) ||
                                            std::filesystem::weakly_canonical(path, a) ==
                                                std::filesystem::weakly_canonical(*end.unix_socket, b);
                                   });
    if (!holds)
      return Error(fmt::format("{} 服务器 (进程 {}) 还没有在 {} 上接受连接", display, *pid,
                               quoted_path(end.unix_socket->string())));
    // Holding a socket of that name proves nothing about what the path leads to now: a
    // link laid there reaches another server. The kernel says who answers.
    const auto peer = run_control::unix_socket_peer(*end.unix_socket);
    if (!peer)
      return Error(fmt::format("{} 服务器 (进程 {}) 还没有在 {} 上接受连接", display, *pid,
                               quoted_path(end.unix_socket->string())));
    if (*peer != *pid)
      return Error(fmt::format("{} 的套接字 {} 通向另一个进程 (进程 {})，不是本服务的服务器 (进程 {})，已拒绝连接；"
                               "请检查这个位置是否被换成了指向别处的链接",
                               display, quoted_path(end.unix_socket->string()), *peer, *pid));
  }
  if (end.tcp_port) {
    const bool holds = std::any_of(held.tcp.begin(), held.tcp.end(), [&](const run_control::TcpListener& l) {
      return l.port == *end.tcp_port && (l.address == "127.0.0.1" || l.address == "0.0.0.0" || l.address == "::");
    });
    if (!holds)
      return Error(fmt::format("{} 服务器 (进程 {}) 没有在 127.0.0.1:{} 上接受连接", display, *pid, *end.tcp_port));
  }
  return *pid;
}

std::optional<pid_t> server_to_act_on(const ServerPlace& place) {
  auto pid = server_pid(place);
  if (pid) repair_pid_file(place, *pid);
  return pid;
}

run_control::EndedProcesses end_leftovers(const ServerPlace& place) {
  const auto left = leftover_processes(place);
  if (left.empty()) return {};
  auto found = run_control::pin_servers(left, place.leftover_identity());
  if (found.empty()) return {};
  std::vector<pid_t> pids;
  for (const auto& p : found) pids.push_back(p.pid());
  log::warn(log_module::kRunControl, "结束 {} 上次留下的进程 {}", place.rule().display, fmt::join(pids, ", "));
  return run_control::end_processes(std::move(found), place.rule().leftover_stop);
}

std::string stop_note(run_control::StopResult result) {
  return result == run_control::StopResult::Killed ? " (服务器没有按时退出，已强制结束)" : "";
}

std::string leftovers_note(const run_control::EndedProcesses& left) {
  std::string note;
  if (!left.ended.empty())
    note = fmt::format(" (已结束上次留下的 {} 个进程: {})", left.ended.size(), fmt::join(left.ended, ", "));
  if (!left.survived.empty()) note += fmt::format(" (上次留下的进程 {} 没有结束)", fmt::join(left.survived, ", "));
  return note;
}

std::string StopOutcome::note() const { return stop_note(result) + leftovers_note(ended); }

Result<StopOutcome> stop_step(const ServerPlace& place) {
  StopOutcome out;
  // Whatever lies in place of its pid file is replaced first: PostgreSQL writes its
  // state there on its way down.
  out.server = server_to_act_on(place);
  if (out.server) {
    auto stopped = run_control::stop_server(*out.server, place.identity(), place.rule().stop);
    if (!stopped) return std::move(stopped).error();
    out.result = *stopped;
    log::info(to_string(place.type()), "{} 服务器已停止 (pid {}): {}", place.rule().display, *out.server,
              quoted_path(place.record.string()));
  }
  // A server that no longer answers, a killed postmaster's backends, a killed master's
  // workers: the record's still, holding its files and ports.
  out.ended = end_leftovers(place);
  return out;
}

Result<std::string> stop_answer(const ServerPlace& place) {
  auto stopped = stop_step(place);
  if (!stopped) return std::move(stopped).error();
  if (!stopped->server && stopped->ended.ended.empty() && stopped->ended.survived.empty())
    if (auto reason = nothing_running(place); !reason.empty()) return Error(reason);
  return stopped->note();
}

bool answers_now(pid_t pid) {
  return !run_control::process_stopped(pid) && !run_control::listening_among(std::array{pid}).empty();
}

std::string_view server_state(std::optional<pid_t> server) {
  if (!server) return "stopped";
  if (run_control::process_stopped(*server)) return "notAnswering";
  return run_control::listening_among(std::array{*server}).empty() ? "starting" : "running";
}

std::string starting_note(pid_t pid, std::chrono::milliseconds limit) {
  return fmt::format(" (服务器在 {} 秒内没有就绪，仍在启动，进程 {} 继续运行；请稍后查看状态)", limit.count() / 1000, pid);
}

std::string StartOutcome::note() const {
  return leftovers_note(ended) + (starting ? starting_note(server, ready_limit) : "");
}

namespace {

using Clock = std::chrono::steady_clock;

// A server stopped by a signal this long on end is not answering: a start does not wait
// out the whole readiness limit for it.
constexpr std::chrono::seconds kFrozenLimit{10};

// The policy's wait for a found server: until it answers, ends, or the limit passes.
Result<FoundServer> await_found(const ServerPlace& place, pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::optional<Clock::time_point> frozen_since;
  auto pause = std::chrono::milliseconds(5);
  while (true) {
    if (!run_control::is_server(pid, place.identity())) return FoundServer::Ended;
    const bool stopped = run_control::process_stopped(pid);
    if (!stopped && answers_now(pid)) return FoundServer::Stands;
    if (!stopped) frozen_since.reset();
    else if (!frozen_since) frozen_since = Clock::now();
    if (frozen_since && Clock::now() - *frozen_since >= kFrozenLimit) return FoundServer::Starting;
    if (Clock::now() >= deadline) return FoundServer::Starting;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

// Whether a server stopped by a signal goes on within `limit`.
bool continues_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (run_control::process_stopped(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

Error not_answering(const ServerPlace& place, pid_t pid) {
  return Error(fmt::format("{} 服务器 (进程 {}) 没有响应: 它被信号暂停了 (SIGSTOP)；请先让它继续 (SIGCONT) 或停止该服务",
                           place.rule().display, pid));
}

}  // namespace

Result<StartOutcome> start_step(const ServerPlace& place, const Launcher& launcher) {
  // A folder another record names too: the server found or started there would be both
  // records'.
  if (auto st = check_place_folders(place.record); !st) return std::move(st).error();
  StartOutcome out;
  out.ready_limit = run_control::ready_limit(launcher.ready_limit);
  if (auto pid = server_to_act_on(place)) {
    // A live server of the record's is its server, answering yet or not: a second one
    // would fight it for the data folder, and ending it could cut a recovery short.
    // A service's own wait cannot see past a frozen server: it is told at once.
    if (launcher.found && !continues_within(*pid, kFrozenLimit)) return not_answering(place, *pid);
    auto found = launcher.found ? launcher.found(*pid) : await_found(place, *pid, out.ready_limit);
    if (!found) return std::move(found).error();
    if (*found != FoundServer::Ended) {
      if (*found == FoundServer::Starting && run_control::process_stopped(*pid)) return not_answering(place, *pid);
      log::info(to_string(place.type()), "{} 已在运行 (pid {}){}", place.rule().display, *pid,
                *found == FoundServer::Starting ? "，仍在启动" : "");
      out.server = *pid;
      out.was_running = true;
      out.starting = *found == FoundServer::Starting;
      return out;
    }
  }
  // What a dead server left holds the data folder, its shared memory or the ports: the
  // new server would fail on them.
  out.ended = end_leftovers(place);
  if (!out.ended.survived.empty())
    return Error(fmt::format("上次留下的进程 {} 没有结束，不能启动新的服务器", fmt::join(out.ended.survived, ", ")));
  if (launcher.prepare)
    if (auto st = launcher.prepare(); !st) return std::move(st).error();
  auto launched = launcher.launch();
  if (!launched) return std::move(launched).error();
  out.server = launched->pid;
  out.starting = launched->starting;
  if (out.starting) {
    log::warn(to_string(place.type()), "{} 在 {} 秒内没有就绪，仍在启动 (pid {}): {}", place.rule().display,
              out.ready_limit.count() / 1000, out.server, quoted_path(place.record.string()));
  } else {
    log::info(to_string(place.type()), "{} 已就绪 (pid {}): {}", place.rule().display, out.server,
              quoted_path(place.record.string()));
  }
  return out;
}

RestartOutcome restart_step(const ServerPlace& place, const Launcher& launcher) {
  RestartOutcome out;
  // Refused before the stop, which could end the other record's server.
  if (auto st = check_place_folders(place.record); !st) {
    out.refusal = std::move(st).error();
    return out;
  }
  if (auto stopped = stop_step(place); !stopped) {
    out.stop_failure = std::move(stopped).error();
    return out;
  }
  out.start = start_step(place, launcher);
  return out;
}

}  // namespace quoma::lifecycle
