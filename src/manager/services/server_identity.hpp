#pragma once
// Each server's identity, written once as one table the lifecycle reads: the program it
// runs, where its pid file lies, what ties one of its processes to the record (its
// working folder, its configuration argument, its master's process title), how it stops,
// and what counts as its leftovers. The services build a record's paths (`ServerPlace`);
// the table says the rule, and run control applies it in /proc, so a reused pid, another
// record's server or a client of the install never passes. Nothing is found or signalled
// by name.
//
// What runs decides, the pid file is a hint: a process of the version's install that the
// table ties to the record, whose parent is not one of the record's processes, and that
// answers (holds a listening socket; shows the master's title where the row has one), is
// the record's running server, whatever its pid file says; so is the version's program
// itself, tied, that the pid file names, or that leads its process group (PostgreSQL:
// carrying its -D argument) with none answering: a server still starting, or frozen. The
// record's other processes of that program, apart from what its server started, are its
// leftovers: what a dead server left (a killed postmaster's backends, a killed server's
// workers). A client of the install working in the record's folder is neither, nor is
// another record's server on a shared data folder (one answering, or started as a
// server), nor what it started.
//
// Stateless and thread-safe; the look-ups read pid files and /proc and take no lock but
// where said. A pid file naming the server costs no pass over the processes; otherwise
// each look-up makes one.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "manager/services/run_control.hpp"
#include "types/enums.hpp"

namespace quoma::lifecycle {

// What ties a process of the version's program to the record.
enum class Tie {
  ConfigArgument,  // it carries `config_option` followed by the record's configuration
  // It works in the record's data folder (or names it) and carries the record's arguments
  // (ServerPaths::record_arguments): two records may name one data folder.
  DataFolder,
  RecordFolder,    // it works in the record's folder
};

// Where the record's pid file lies.
enum class PidIn {
  RecordFolder,   // `pid_file` below the record's folder
  DataFolder,     // `pid_file` below the data folder
  Configuration,  // where the record's configuration names it (the service reads it)
};

// What a record left running beside the server its pid file names: a killed
// postmaster's backends, a server whose pid file went, a killed master's workers.
enum class Leftovers {
  // Not the server: the guard and the data-root move count them as running, a start ends
  // them before it begins and a stop after the server (one pass over the processes each).
  Apart,
  // The server itself while no master runs: the status, the guard and a stop see them.
  OfServer,
};

// What the record's pid file holds while its server runs, when it must be written anew
// (server_pid_file.hpp).
enum class PidText {
  Pid,         // the server's pid on a line
  Postmaster,  // postmaster.pid's lines
  ServersOwn,  // the server's own business: never written by us
};

struct ServerRule {
  ServiceType type;
  std::string_view display;        // "MariaDB": texts and log records
  std::string_view program;        // below the install folder
  PidIn pid_in;
  std::string_view pid_file;       // below its folder; empty where the configuration names it
  PidText pid_text;
  Tie tie;
  std::string_view config_option;  // Tie::ConfigArgument: what stands before the path
  // A master showing this title and ending in " -c <configuration>" is the server; its
  // pid file may be missing, and one pass over the processes then finds the master.
  // Empty: the pid file alone.
  std::string_view master_title;
  run_control::StopOptions stop;           // the server's own signals and graces, then SIGKILL
  run_control::StopOptions leftover_stop;  // what ends its leftovers
  Leftovers leftovers;
};

// The table: one row per server type.
std::span<const ServerRule> server_rules();
// The row of `type`; none for types without servers.
const ServerRule* server_rule(ServiceType type);
// How texts name the type: the row's display ("MariaDB"), else the type's own name.
std::string_view server_display(ServiceType type);

// The paths of a record's server that its rule reads, as the service builds them.
struct ServerPaths {
  std::filesystem::path install{};  // services/{type}/{version}
  std::filesystem::path record{};   // envs/{env}/{type}/{version}
  std::filesystem::path data{};     // the data folder, where the rule reads it (PostgreSQL)
  std::filesystem::path config{};   // the configuration, where the rule reads it (MySQL, Nginx)
  std::filesystem::path named_pid_file{};  // PidIn::Configuration: as the configuration names it
  // Tie::DataFolder: what of its start's arguments names the record (PostgreSQL: -k <record>;
  // -p <port> where no socket fits). Its leftovers carry none and are found without them.
  std::vector<std::string> record_arguments{};
};

// A record's server as its service places it: its type's row, found once when the place
// is made (so no later use can miss it), and the paths the row reads.
class ServerPlace : public ServerPaths {
 public:
  // Refuses a type the table holds no row for.
  static Result<ServerPlace> of(ServiceType type, ServerPaths paths);

  ServiceType type() const { return rule_->type; }
  const ServerRule& rule() const { return *rule_; }
  std::filesystem::path program() const;
  std::filesystem::path pid_file() const;
  // The record's server: the version's program, tied to the record.
  run_control::ServerIdentity identity() const;
  // What the record left: the program itself (not a client of the install), tied alike
  // but for the record's arguments.
  run_control::ServerIdentity leftover_identity() const;
  // A child started for the record, whichever folder it reached: the version's program.
  run_control::ServerIdentity program_identity() const;

 private:
  ServerPlace(const ServerRule& rule, ServerPaths paths) : ServerPaths(std::move(paths)), rule_(&rule) {}
  const ServerRule* rule_;  // a row of the table, never null
};

// Whether `pid` shows the rule's master title for the place's configuration (fixed text).
bool shows_master_title(pid_t pid, const ServerPlace& place);

// The record's running server: the process the pid file names when it is the record's
// server as the header says, else the one that one pass over this user's processes finds.
// What start, stop, restart, reload, initialisation and the settings look for.
std::optional<pid_t> server_pid(const ServerPlace& place);

// What the status polls and the guard count as the running server: server_pid; for a
// rule of Leftovers::OfServer (a killed master's workers), else one of those, from the
// same pass; none at once while the version's program is gone. At most one pass (a card
// polls this: three passes per poll once cost the window some 3 % of a core).
std::optional<pid_t> find_running(const ServerPlace& place);

// find_running, and whether the pid file names what it found (a poll puts it right
// otherwise: server_policy.hpp).
struct ServerLook {
  std::optional<pid_t> pid;
  bool named = false;
};
ServerLook look_running(const ServerPlace& place);

// A leftover of Leftovers::Apart (one pass over the processes): a process of the record
// that is neither its running server nor started by it; none for the others, which
// find_running counts.
std::optional<pid_t> find_leftover(const ServerPlace& place);

// find_running, else a leftover of any rule, from find_running's pass: what still uses the
// record's files, for the guard and the data-root move.
std::optional<pid_t> find_running_or_left(const ServerPlace& place);

// What the record left running (one pass): its program's processes that are neither its
// running server nor started by it; for Leftovers::OfServer, only while no master runs
// (workers whose master runs are that master's to end). Ended by the policy
// (server_policy.hpp: end_leftovers).
std::vector<run_control::ServerProcess> leftover_processes(const ServerPlace& place);

}  // namespace quoma::lifecycle
