#pragma once
// One lifecycle for every server record (MySQL, MariaDB, PostgreSQL, MongoDB, Nginx).
//
// - A lock per record: flock on server.lock in the record's folder
//   envs/{env}/{type}/{version}, shared by every process of the application. Start, stop,
//   restart, initialise, reset and whatever moves or deletes the record's files hold it
//   across their whole check-and-act, so two starts never run two servers on one folder.
// - The record's server is found by the service's own rule (its pid file, checked by run
//   control against the record's working folder or configuration argument and the pid
//   file's age); each service registers that rule as a `ServerFinder`.
// - One policy: a start finding the server running answers success and starts nothing; a
//   start whose server does not become ready stops what it began; a restart whose stop
//   failed fails; a stop escalates (the service's own signals, then SIGKILL to the tree)
//   and says when it had to kill.
// - Initialisation is all or nothing: a marker (.initialising) is written before the first
//   file and removed after the last; a folder holding it is half-done, counts as not
//   initialised and is emptied (all but service.json) before the next initialisation.
// - The running-server guard (server_guard.hpp) the managers call before deleting or
//   moving anything; `running_servers_under` serves a data-root move.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/file_lock.hpp"
#include "manager/server_guard.hpp"
#include "manager/services/run_control.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace quoma::lifecycle {

// A start or an initialisation can take minutes (a first MySQL initialisation, a database
// recovering); a second caller waits for it rather than failing.
inline constexpr std::chrono::milliseconds kRecordWait{std::chrono::minutes(15)};
// The guard waits briefly: it runs under a manager's lock.
inline constexpr std::chrono::milliseconds kGuardWait{std::chrono::seconds(5)};

// envs/{env}/{type}/{version} (checked names).
Result<std::filesystem::path> record_folder(const std::string& env_id, ServiceType type, const std::string& version);

// Locks the record folder's server.lock (the folder is created when missing).
Result<FileLock> lock_record(const std::filesystem::path& folder, std::chrono::milliseconds wait = kRecordWait);
Result<FileLock> lock_record(const std::string& env_id, const ServiceData& record,
                             std::chrono::milliseconds wait = kRecordWait);

// A record's running server, as the guard names it.
struct RunningServer {
  pid_t pid = 0;
  std::string name;  // "MariaDB 10.11.6 (环境 e1)"
};

// How a service finds a record's running server (none when it does not run).
using ServerFinder = std::function<Result<std::optional<pid_t>>(const std::string& env_id, const ServiceData& record)>;
void register_finder(ServiceType type, ServerFinder finder);

// The record's running server, by its service's finder; none for types without servers.
Result<std::optional<RunningServer>> running_server(const std::string& env_id, const ServiceData& record);

// The running servers of every record below an envs folder (a data root's "envs").
std::vector<RunningServer> running_servers_under(const std::filesystem::path& envs_folder);

// The record's lock, held while its server does not run; fails naming the server.
Result<ServerHold> hold_stopped(const std::string& env_id, const ServiceData& record,
                                std::chrono::milliseconds wait = kGuardWait);

// Installs the managers' guard (server_guard.hpp) on these rules; idempotent.
void install_guard();

// The stop policy: the server's clean signal, a grace long enough for a clean database
// shutdown on a slow machine, PostgreSQL's immediate shutdown before SIGKILL.
run_control::StopOptions stop_options(ServiceType type);

// " (服务器没有按时退出，已强制结束)" after a stop's message when it had to kill.
std::string stop_note(run_control::StopResult result);

// Initialisation markers.
std::filesystem::path init_marker(const std::filesystem::path& folder);
Status begin_initialisation(const std::filesystem::path& folder);
Status end_initialisation(const std::filesystem::path& folder);
bool half_initialised(const std::filesystem::path& folder);

// Ends this user's processes working inside `folder`: what a killed initialisation left
// (called with the record's lock held, before its half-done folder is emptied).
void end_strays(const std::filesystem::path& folder);

// Ends the strays above, then removes everything in `folder` but service.json and server.lock (a link itself, never
// what it points to). Fails when the folder cannot be listed or an entry stays.
Status empty_but_record(const std::filesystem::path& folder);

}  // namespace quoma::lifecycle
