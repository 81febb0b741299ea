#pragma once
// One lifecycle for every server record (MySQL, MariaDB, PostgreSQL, MongoDB, Nginx).
//
// - The record in the store decides: every server command reads the record's
//   service.json by environment and record id (`stored_record`, `lock_stored`) and works
//   on that, never on the caller's copy alone; a record that is not stored is refused and
//   nothing creates its folder. A command of one type refuses another type's record.
// - A lock per record: flock on server.lock in the record's folder
//   envs/{env}/{type}/{version}, shared by every process of the application. Start, stop,
//   restart, initialise, reset and whatever moves or deletes the record's files hold it
//   across their whole check-and-act, so two starts never run two servers on one folder;
//   a waiter re-reads the store once it holds the lock, so a record deleted meanwhile
//   is not brought back.
// - The record's server is found by its type's row of the identity table
//   (server_identity.hpp: the version's program tied to the record by its working
//   folder or configuration argument, the pid file only a hint); each service registers
//   how it places a record's server (`PlaceFinder`).
// - One policy for start, stop, restart and status (server_policy.hpp): a start finding
//   the server running answers success and starts nothing; a restart whose stop failed
//   fails; what a record left running is ended before a start and after a stop.
// - Initialisation is all or nothing: its ledger (.initialising, init_ledger.hpp) is
//   written before the first file and removed after the last, and it lists each entry
//   the run makes, with its identity, before the run makes it; a folder holding it is
//   half-done, counts as not initialised, and its repair removes what the ledger lists
//   and still finds as the run left it, or refuses.
// - A folder a server is to use (a data or log folder) is taken only when it is missing,
//   empty, or already the record's own (`check_folder_choice`): a folder of the user's
//   files is refused, naming it, when it is set and again before an initialisation.
// - The running-server guard (server_guard.hpp) the managers call before deleting or
//   moving anything; `running_servers_under` serves a data-root move.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/file_lock.hpp"
#include "manager/server_guard.hpp"
#include "manager/services/init_ledger.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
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

// Locks the record folder's server.lock. A folder that is missing (a record never stored,
// or deleted) is refused and not created, and so is one removed while this waited.
Result<FileLock> lock_record(const std::filesystem::path& folder, std::chrono::milliseconds wait = kRecordWait);

// A command of one type given another type's record refuses it ("服务类型不符 …").
Status check_record_type(const ServiceData& record, ServiceType expected);

// "服务数据不存在 …": what a command on a record that is not stored answers.
Error not_stored(const std::string& env_id, const ServiceData& record);

// The record as the store holds it: the service.json of envs/{env}/{type}/{version} that
// carries the caller's record id. Refuses a caller's copy of another type than
// `expected` (the command's own type), and a record that is not stored (its environment
// gone included). Password values are not read back (no command here needs them).
Result<ServiceData> stored_record(const std::string& env_id, const ServiceData& caller, ServiceType expected);

// The record's lock and, read once the lock is held, the record as stored.
struct LockedRecord {
  FileLock lock;
  ServiceData record;
};
Result<LockedRecord> lock_stored(const std::string& env_id, const ServiceData& caller, ServiceType expected,
                                 std::chrono::milliseconds wait = kRecordWait);

// A record's running server, as the guard names it.
struct RunningServer {
  pid_t pid = 0;
  std::string name;  // "MariaDB 10.11.6 (环境 e1)"
};

// How a service places a record's server: the paths its identity rule reads (the record's
// own settings, PGDATA or NGINX_CONF, included).
using PlaceFinder = std::function<Result<ServerPlace>(const std::string& env_id, const ServiceData& record)>;
void register_place(ServiceType type, PlaceFinder place);

// The record's running server, by its type's rule (find_running); none for types without
// servers.
Result<std::optional<RunningServer>> running_server(const std::string& env_id, const ServiceData& record);

// The same, or else a process the record left running (a killed postmaster's backend),
// which still uses its files (one pass over the processes): for the guard and the
// data-root move.
Result<std::optional<RunningServer>> running_or_left(const std::string& env_id, const ServiceData& record);

// The running servers of every record below an envs folder (a data root's "envs").
std::vector<RunningServer> running_servers_under(const std::filesystem::path& envs_folder);

// The record's lock, held while its server does not run; fails naming the server. The
// server is looked for as the stored record names it and, when the caller's copy names
// other folders (PGDATA, NGINX_CONF, …), as that copy names it too: either running refuses.
Result<ServerHold> hold_stopped(const std::string& env_id, const ServiceData& stored, const ServiceData& caller,
                                std::chrono::milliseconds wait = kGuardWait);

// How a service checks a change of a record's settings before it is saved (its folders
// by `check_folder_choice`, its port): `before` is the stored record, none for a new one.
using ChangeCheck =
    std::function<Status(const std::string& env_id, const ServiceData* before, const ServiceData& after)>;
void register_change_check(ServiceType type, ChangeCheck check);

// Installs the managers' guard (server_guard.hpp) on these rules; idempotent.
void install_guard();

// Whether an entry of a record's folder is the record itself: service.json and its locks
// (server.lock, service.json.lock), which stay whatever else is cleared.
bool record_entry(std::string_view name);

// What a folder given to a server holds.
enum class FolderState { Missing, Empty, Holding, NotFolder };
FolderState folder_state(const std::filesystem::path& path);

// A path as the file system names it: ".", ".." and a trailing separator taken out
// (links are not followed).
std::filesystem::path cleaned_path(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `inner` is `outer` or lies below it (paths compared as written, cleaned).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The one rule for a folder a server is to use (`what`: "数据目录", "日志目录"): absolute,
// neither holding the record's folder nor the home folder, a folder, and missing, empty or
// `ours` (already this engine's data of this record). The refusal names the folder.
Status check_folder_choice(std::string_view what, const std::filesystem::path& chosen,
                           const std::filesystem::path& record_folder, bool ours);

// A port of a record's settings: a whole number from 1 to 65535.
Status check_port_number(std::int64_t port);

}  // namespace quoma::lifecycle
