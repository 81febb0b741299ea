#pragma once
// One policy for every server (MySQL, MariaDB, PostgreSQL, MongoDB, Nginx): the steps of
// status, start, stop and restart, written once. Each service calls them with its
// record's place (ServerPlace) and keeps only what is its own: its launch arguments and
// readiness, what it prepares before a launch, its messages. Where the engines answer
// differently (a stop with nothing to stop), the engine's row of the policy table says so.
//
// The steps run under the record's lock (lock_stored), which the caller holds, in this
// order:
// - start: the running server, found by its identity (its pid file put right), is the
//   answer and nothing starts: the start waits for it to answer, as far as the readiness
//   limit, and one alive but not answering then is still starting (left running; one
//   stopped by a signal fails the start as not answering); a found server is ended only
//   by a stop. With none, the record's leftovers are ended, the service prepares (an
//   initialisation, the way cleared for what the server writes) and launches, waiting
//   for readiness as far as the limit: its own child that ended or failed is stopped,
//   one alive at the limit is left still starting. The reply names the leftovers it
//   ended and a server still starting, with the limit.
// - stop: the running server stopped by its rule's signals, SIGKILL to its tree at last
//   (the reply says so), then the leftovers ended (the reply names them). With nothing
//   to stop and nothing left, the row answers: success, or a failure naming why.
// - restart: stop, then start; a stop that failed fails the restart (the old server
//   stays, and a start would only find it running). Nginx's restart is a reload.
// - status: the running server for a poll, without the lock.
// - settings take the record's lock as a start does (`lock_stored`): a setting during a
//   start, stop or initialisation waits for it and answers from the state after it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
#include "types/enums.hpp"

namespace quoma::lifecycle {

// The policy's row of an engine: where the engines' answers differ.
struct ServerPolicy {
  ServiceType type;
  // What a stop that found neither a server nor leftovers answers: success when empty,
  // else a failure with this reason ("{display}" and "{config}" filled in).
  std::string_view nothing_to_stop;
};

// The row of `type`; none for types without servers.
const ServerPolicy* server_policy(ServiceType type);

// The row's reason that nothing runs, filled in for the place ("MySQL 服务未运行"); empty
// where a stop of nothing succeeds.
std::string nothing_running(const ServerPlace& place);

// find_running, for a status poll: a pid file that does not name the running server is
// put right (server_pid_file.hpp) when nobody holds the record's lock (a start or a stop
// under way does it itself), so that PostgreSQL does not shut down over it.
std::optional<pid_t> polled_server(const ServerPlace& place);

// Where a client reaches the record's server: its unix socket, or a TCP port on 127.0.0.1.
struct ClientEnd {
  std::optional<std::filesystem::path> unix_socket;
  std::optional<std::uint16_t> tcp_port;
};

// The record's server a client may talk to: running (server_pid), not stopped by a
// signal, and itself holding the socket (or the port on 127.0.0.1 or every address) the
// client connects to, so that no other server there is ever reached with the record's
// credentials; a unix socket's path must also lead to it now (the peer of a connection
// there, SO_PEERCRED, is that server), so a link laid at the path is refused. Fails
// "MariaDB 服务未运行" when none runs, and names what is not so else.
Result<pid_t> client_server(const ServerPlace& place, const ClientEnd& end);

// Under the record's lock, what a start, a stop or a restart acts on: server_pid, its pid
// file put right first, so that the server finds its own file and writes nothing through
// whatever was laid in its place. A repair that fails is logged; the server stays found.
std::optional<pid_t> server_to_act_on(const ServerPlace& place);

// Ends the record's leftovers (leftover_processes), each logged, with the rule's
// leftover_stop: under the record's lock, before a start and after a stop. The running
// server and what it started are never among them, checked once more as each is pinned.
// The pids ended and those that survived it, for the reply (leftovers_note).
run_control::EndedProcesses end_leftovers(const ServerPlace& place);

// " (服务器没有按时退出，已强制结束)" after a stop's message when it had to kill.
std::string stop_note(run_control::StopResult result);

// " (已结束上次留下的 2 个进程: 81, 82)" after a reply's message, and
// " (上次留下的进程 83 没有结束)" for a survivor, or nothing.
std::string leftovers_note(const run_control::EndedProcesses& left);

// What a stop did.
struct StopOutcome {
  std::optional<pid_t> server;  // the server it stopped, when one ran
  run_control::StopResult result = run_control::StopResult::Stopped;
  run_control::EndedProcesses ended;  // the leftovers ended after it, and survivors
  // What the reply adds to its success message: stop_note, leftovers_note.
  std::string note() const;
};

// The stop: the running server (server_to_act_on) stopped, then the leftovers ended.
// Fails only when run control could not stop the server.
Result<StopOutcome> stop_step(const ServerPlace& place);

// A stop command's outcome as the engine's row answers it: the note for its success
// message, or the failure (run control's error, or the row's reason for a stop that
// found nothing).
Result<std::string> stop_answer(const ServerPlace& place);

// What a launch gave: the server, and whether it was not ready by the readiness limit
// while it lived on (a long crash recovery): it is left running, still starting.
struct Launched {
  Launched(pid_t server) : pid(server) {}  // NOLINT: a ready server converts
  Launched(pid_t server, bool late) : pid(server), starting(late) {}
  pid_t pid = 0;
  bool starting = false;
};

// What a found server did while a start waited for it.
enum class FoundServer {
  Stands,    // it answers: the start's answer
  Ended,     // it ended meanwhile: a new one is started
  Starting,  // alive, not answering by the readiness limit: the answer, still starting
};

// What a service gives a start: its own parts around the policy's steps.
struct Launcher {
  // The running server found: waited for as the service knows how (PostgreSQL: until it
  // accepts connections). None: the policy waits until it listens (answers_now).
  std::function<Result<FoundServer>(pid_t)> found;
  // With no server of the record running and its leftovers ended: what the server needs
  // before it runs (an initialisation, run_control::clear_way for what it writes).
  std::function<Status()> prepare;
  // Starts the server and waits until it is ready, as far as the readiness limit: a child
  // that ended or failed is stopped and the start fails; one alive at the limit stays.
  std::function<Result<Launched>()> launch;
  // The readiness limit (run_control::ready_limit caps it): how long a start waits for
  // a found server to answer, and what the reply names for one that did not.
  std::chrono::milliseconds ready_limit{std::chrono::seconds(120)};
};

struct StartOutcome {
  pid_t server = 0;
  bool was_running = false;  // the running server is the answer: nothing was started
  // Alive but not ready by the readiness limit (found so, or launched so): left running.
  bool starting = false;
  std::chrono::milliseconds ready_limit{0};
  run_control::EndedProcesses ended;  // the leftovers ended before the launch
  // The leftovers ended, and the server still starting.
  std::string note() const;
};

// Whether `pid` answers now: not stopped by a signal and holding a listening socket.
bool answers_now(pid_t pid);

// What a status tells of the record's server: "stopped" (none), "running" (it answers),
// "starting" (alive, not listening yet), "notAnswering" (stopped by a signal).
std::string_view server_state(std::optional<pid_t> server);

// " (服务器在 120 秒内没有就绪，仍在启动，进程 81 继续运行；请稍后查看状态)".
std::string starting_note(pid_t pid, std::chrono::milliseconds limit);

// The start, in the header's order. Fails with the launcher's errors, as they are, and
// before the launch when a leftover survived its end (it holds the record's files).
Result<StartOutcome> start_step(const ServerPlace& place, const Launcher& launcher);

// A restart: stop_step, then start_step unless the stop failed. A folder of the record
// that another record names refuses it before the stop: nothing was stopped.
struct RestartOutcome {
  std::optional<Error> refusal;         // the restart ends here, before the stop
  std::optional<Error> stop_failure;    // the restart ends here
  std::optional<Result<StartOutcome>> start;  // unless it did
};
RestartOutcome restart_step(const ServerPlace& place, const Launcher& launcher);

}  // namespace quoma::lifecycle
