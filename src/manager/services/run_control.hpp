#pragma once
// Run control shared by every server service (MySQL, MariaDB, PostgreSQL, MongoDB,
// Nginx): start a server detached with its output in a log file, poll until it is ready,
// find it again from its pid file, stop it within a bounded time.
//
// A server is only ever identified by what /proc says of a process: alive (not a zombie),
// this user's, running the version's program and tied to the record (its working folder
// or its arguments). A pid file names the process to look at first; a reused pid never
// passes, since the process it went to is not tied to the record, and nothing is found or
// signalled by name or pattern, so other users' servers and other records' servers are
// never reached. What ties a pid to a record, per server type, is the identity table
// (server_identity.hpp).
//
// Stateless and thread-safe; every call blocks its worker for at most the limits given.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace quoma::run_control {

using std::chrono::milliseconds;

// What a record's server is: the program it runs, and the install folder it must run
// from. A process is that server when /proc/<pid>/exe lies inside `root` (a wrapper that
// execs another program of the same install passes), or when it is a script run by an
// interpreter whose first or second argument is `program`.
//
// The version's folder alone would also take another record's server of the same version,
// or a client program of the install: when `cwd` or `arguments` is given, the process must
// also run in that working folder, or carry those arguments one after the other on its
// command line (either is enough when both are given). Folders and paths in arguments
// ("--defaults-file=/f/my.cnf") compare resolved: a server started through a linked
// folder is found through the real one, and the other way round.
//
// For what a record left behind (leftovers), `program_only` narrows the program to
// `program` itself (its exe, or the script an interpreter runs): a client of the install
// working in the folder is not the server. `cwd_below` lets the working folder lie below
// `cwd` as well. `record_arguments`, when given, must be carried besides that tie: a
// folder two records may name (a PostgreSQL data folder) ties a server to neither alone.
struct ServerIdentity {
  std::filesystem::path program;
  std::filesystem::path root;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::string> arguments;
  bool program_only = false;
  bool cwd_below = false;
  std::vector<std::string> record_arguments{};
};

struct Launch {
  // argv[0] is the program's absolute path.
  std::vector<std::string> argv;
  // Both output streams are appended here (created 0600 with its folder when missing).
  std::filesystem::path log_file;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  // For servers that write no pid file of their own: the child's pid is written here.
  std::optional<std::filesystem::path> write_pid_file;
  // The child is killed when the thread that started it ends (the application killed
  // included): for the temporary servers of an initialisation, which must never outlive it.
  bool die_with_starter = false;
};

// How a server's log marks the level of its records, for telling why it failed from what
// it said on the way (log_reason).
struct LogLevels {
  std::span<const std::string_view> reason;  // its errors and fatal records
  std::span<const std::string_view> lesser;  // its warnings, notes and information
};

// What "ready" means; every condition given must hold.
struct Readiness {
  std::optional<std::uint16_t> tcp_port;  // accepts a connection on tcp_host
  std::string tcp_host = "127.0.0.1";
  std::optional<std::filesystem::path> unix_socket;  // accepts a connection
  // For servers that speak first (MySQL's handshake): the unix socket must also send a
  // first byte, which happens only once the server serves connections; a server that
  // merely listens may still be starting and not yet able to shut down cleanly.
  bool unix_socket_greets = false;
  std::optional<std::filesystem::path> pid_file;     // names a live process of the identity
  // Line `status_line` (from 0) of pid_file, blanks trimmed, reads `status_text`: for
  // servers that write their state there (PostgreSQL's postmaster.pid says "ready").
  std::optional<std::size_t> status_line;
  std::string status_text;
  // The started process itself listens on this TCP port (any address). Unlike tcp_port,
  // a listener of someone else on the port never counts; needs the pid.
  std::optional<std::uint16_t> listening_port;
  // A check of the service's own (a daemon's process title, say); called on each poll.
  std::function<bool()> condition;
  milliseconds timeout{std::chrono::seconds(60)};
  // Failure messages quote only the log written from this offset on (its size before the
  // start), so an appended log never shows an earlier run's lines as this run's reason.
  std::uintmax_t log_from = 0;
  // How the server's log marks its reason (log_reason); none: its last lines.
  LogLevels log_levels;
};

struct StopOptions {
  int signal = 15;  // SIGTERM; PostgreSQL's fast shutdown is SIGINT
  // Long enough for a clean database shutdown; then the next step.
  milliseconds grace{std::chrono::seconds(60)};
  // A server's own harder shutdown before SIGKILL (PostgreSQL's immediate one, SIGQUIT).
  std::optional<int> second_signal;
  milliseconds second_grace{std::chrono::seconds(10)};
};

// Killed: the server did not end on its own signals and SIGKILL ended it (and what it
// had started).
enum class StopResult { Stopped, Killed };

// Puts the parent-death wrapper before a program run through run_process, so a child of
// an initialisation (initdb, an install script) ends with the thread that started it.
void die_with_starter(std::vector<std::string>& argv);

// Starts the server in a session of its own and returns its pid at once. The child is
// reaped in the background when it ends. Fails when the program cannot be started or
// the log file cannot be opened.
Result<pid_t> start_detached(const Launch& launch);

// Runs a program that puts its server in the background itself (nginx) and waits for
// that program's own exit (never for pipes its daemon keeps open), its output appended
// to the log. A non-zero exit fails with the log's last lines.
Status run_daemonizing(const Launch& launch, milliseconds limit);

// Polls until `ready` holds, and `pid` (when known) is not stopped by a signal: the
// kernel completes connections to a frozen server. Fails when `pid` has ended, or at the
// time limit (ready_limit of ready.timeout), `timed_out` then set; the message carries
// the last lines of the log.
Status wait_until_ready(std::optional<pid_t> pid, const ServerIdentity& identity, const Readiness& ready,
                        const std::filesystem::path& log_file, bool* timed_out = nullptr);

// How long a start waits for its server: `limit`, capped by QUOMA_READY_LIMIT_SECONDS when
// set (tests of a server slower than the limit).
milliseconds ready_limit(milliseconds limit);

// The most a pid file may hold: postmaster.pid is a few short lines.
inline constexpr std::size_t kPidFileLimit = 4096;

// The server named by `pid_file` (its first line), when that process is alive and is the
// identity's server; otherwise none. No clock is asked: a pid reused after the file was
// left behind passes only when the process it went to is the identity's server itself.
// The pid file is read only when it is a regular file of at most kPidFileLimit bytes,
// never through a link and never blocking (a FIFO in its place): anything else there is a
// stale pid file, reported once in the log.
std::optional<pid_t> find_server(const std::filesystem::path& pid_file, const ServerIdentity& identity);

// The pid on the first line of a pid file's text, blanks around it allowed; none for
// anything else (an empty file, garbage, a number that is no pid).
std::optional<pid_t> first_pid(std::string_view text);

// Line `index` (from 0) of a pid file read as find_server reads it, blanks trimmed at its
// end; none when the file or the line is not there.
std::optional<std::string> pid_file_line(const std::filesystem::path& pid_file, std::size_t index);

// What a server (or run control for it) writes at a path of the record's.
enum class Written { PidFile, Log, Socket };

// Before a start, under the record's lock with none of its servers running: clears the
// way for a file written at `path` inside `folder` (the record's folder or its data
// folder), so that nothing is written through a link or into a user's file:
// - a link (the link itself, never what it points to), a FIFO or a device node at `path`
//   is removed, as is a socket where no socket belongs and an empty folder;
// - a pid file that is a regular file of at most kPidFileLimit bytes is the last run's and
//   is removed, as is one with other hard links (its other names keep the data); a larger
//   one may be the user's and refuses the start;
// - a folder holding anything, or a link among the folders between `folder` and `path`,
//   refuses the start with a message naming it.
// A log that is a regular file stays, as does a regular file or a socket where a socket
// goes (the server replaces it). A `path` outside `folder` (a log folder the user chose)
// is the user's to arrange and is left alone.
Status clear_way(const std::filesystem::path& folder, const std::filesystem::path& path, Written what);

// The pids whose parent is `pid`, and theirs, down the tree (live processes only).
std::vector<pid_t> descendants(pid_t pid);

// When the process started, in seconds since the epoch as the wall clock reads now (a
// step of the clock since moves it); none when it is gone.
std::optional<double> process_start_time(pid_t pid);

// Whether `pid` leads its process group, as what start_detached starts does (and a
// program a shell runs): a process forked by it (a worker, a backend) does not.
bool leads_group(pid_t pid);

// The parent of a live process; none when it is gone (or a zombie).
std::optional<pid_t> parent_of(pid_t pid);

// Whether `pid` exists and has not ended (a zombie has ended).
bool process_alive(pid_t pid);

// Whether `pid` is held by a signal (SIGSTOP, SIGTSTP) or a tracer: it answers nothing,
// though the kernel still completes connections to its listening sockets.
bool process_stopped(pid_t pid);

// Whether `pid` is alive (not a zombie), belongs to this user and is the identity's server.
bool is_server(pid_t pid, const ServerIdentity& identity);

// One of this user's processes that is the identity's, with its parent when looked at.
struct ServerProcess {
  pid_t pid = 0;
  pid_t parent = 0;
  // The program itself (its exe, or the script an interpreter runs), not another program
  // of the install (a client, or what a wrapper of the program execs).
  bool itself = false;
};
// This user's live processes that are the identity's (is_server), in one pass over /proc.
std::vector<ServerProcess> server_processes(const ServerIdentity& identity);

// A process pinned by a pidfd when first seen, with whether it led its process group then.
// Every signal goes through the pidfd, or to that group while the pinned process still
// leads it: a pid (or group id) reused by another process is never reached.
class PinnedProcess {
 public:
  // None when the process is gone or cannot be pinned.
  static std::optional<PinnedProcess> pin(pid_t pid);
  pid_t pid() const { return pid_; }
  // The pidfd says the process has not ended (a zombie has ended).
  bool alive() const;
  // Through the pidfd; false when the signal could not be sent.
  bool signal(int sig) const;
  // SIGKILL to the process group it led when pinned, only while it is alive and still
  // leads that group, and SIGKILL to itself.
  void kill_with_group() const;
  const UniqueFd& pidfd() const { return fd_; }

 private:
  PinnedProcess(pid_t pid, UniqueFd fd, bool led_group) : pid_(pid), fd_(std::move(fd)), led_group_(led_group) {}
  pid_t pid_;
  UniqueFd fd_;
  bool led_group_;
};

// This user's processes that are the identity's (is_server), each pinned and checked
// again once pinned: what a record left running beside its server, such as a killed
// postmaster's backends. One pass over the processes.
std::vector<PinnedProcess> leftovers(const ServerIdentity& identity);

// Pins those of `found` (from server_processes) that are still the identity's and still
// have the parent they had then: a pid that went meanwhile to another process, a new
// backend of a running server say, is left out.
std::vector<PinnedProcess> pin_servers(std::span<const ServerProcess> found, const ServerIdentity& identity);

// Ends pinned processes as a stop does, all at once: options.signal to each, its grace,
// the second signal and its grace, then SIGKILL to each with what it started and its
// group. Of the pids that were alive, in the order given: those that ended, and those
// still alive after all of it (a process stuck in the kernel, one not ours to signal).
struct EndedProcesses {
  std::vector<pid_t> ended;
  std::vector<pid_t> survived;
};
EndedProcesses end_processes(std::vector<PinnedProcess> processes, const StopOptions& options);

// Sends options.signal and waits until the process is gone; then the second signal, if
// any, and SIGKILL once the graces have passed, SIGKILL to the server's whole tree: every
// process it started (followed as they come, through their pidfds) and their process
// groups, so no worker or helper is left holding ports or shared memory. What the server
// started and left running after it ended is killed too. Only a pid that is_server
// accepts is signalled. The graces are capped by QUOMA_STOP_GRACE_SECONDS when set.
Result<StopResult> stop_server(pid_t pid, const ServerIdentity& identity, const StopOptions& options = {});

// Sends `signal` to `pid` through a pidfd, only when is_server accepts it (a reload's
// SIGHUP, say).
Status signal_server(pid_t pid, const ServerIdentity& identity, int signal);

// The pids of this user's live processes, for a service that must look a daemon up by its
// own rule (nginx's master, whose starter exits at once).
std::vector<pid_t> own_processes();

// Whether the process's arguments hold `wanted` one after the other, paths compared
// resolved (as ServerIdentity::arguments are).
bool carries_arguments(pid_t pid, const std::vector<std::string>& wanted);

// A process's arguments from /proc/<pid>/cmdline, unabridged; empty when it is gone.
// A program that rewrote its title (nginx) gives the title as its first argument.
std::vector<std::string> process_arguments(pid_t pid);

// Waits (bounded) until `pid` has ended; true when it did.
bool wait_for_exit(pid_t pid, milliseconds limit);

// The last `lines` lines of a log file (at most 4 KiB of it, none before offset `from`),
// for failure messages.
std::string log_tail(const std::filesystem::path& log_file, std::size_t lines = 15, std::uintmax_t from = 0);

// Why a server failed, as its log says from offset `from` on: the first `lines` lines (at
// most 4 KiB) that are marked as a reason, or marked with no level of either kind (what
// the server printed outside its records: mysqld's "run as root" notice, postgres's
// refusals on standard error, PostgreSQL's DETAIL and HINT); the last lines (log_tail)
// when there is none, or no levels are given. Its warnings never stand in for its reason.
std::string log_reason(const std::filesystem::path& log_file, const LogLevels& levels, std::uintmax_t from = 0,
                       std::size_t lines = 10);

// The size of a log file now (0 when there is none), for Readiness::log_from.
std::uintmax_t log_size(const std::filesystem::path& log_file);

// The process that listens at the unix socket `path` (links followed, as a client's
// connection follows them), by the kernel's credentials of the connection (SO_PEERCRED);
// none when nothing accepts there now.
std::optional<pid_t> unix_socket_peer(const std::filesystem::path& path);

// Whether something accepts TCP connections at host:port right now.
bool tcp_port_accepting(const std::string& host, std::uint16_t port);

// The pid of this user's process that listens on TCP `port` (IPv4 or IPv6), from
// /proc/net/tcp{,6} and the processes' socket inodes; none when nobody of ours listens.
std::optional<pid_t> find_listener(std::uint16_t port);

// Whether any socket (of any user) listens on TCP `port`.
bool port_has_listener(std::uint16_t port);

// Whether `pid` itself holds a socket listening on TCP `port`.
bool listens_on(pid_t pid, std::uint16_t port);

// Those of `pids` that hold a listening socket (TCP over IPv4 or IPv6, or unix): the
// servers among them that answer. The socket tables are read once.
std::vector<pid_t> listening_among(std::span<const pid_t> pids);

// What a process listens on.
struct TcpListener {
  std::string address;  // "127.0.0.1", "::1", "0.0.0.0"
  std::uint16_t port = 0;
};
struct Listeners {
  std::vector<TcpListener> tcp;
  std::vector<std::string> unix_paths;  // a path removed since is still named
};
Listeners listeners_of(pid_t pid);

// Waits (bounded) until no socket listens on TCP `port`; true when it is free.
bool wait_port_released(std::uint16_t port, milliseconds limit);

// The short name (/proc/<pid>/comm) of a process; empty when it is gone.
std::string process_name(pid_t pid);

}  // namespace quoma::run_control
