#include "manager/services/server_identity.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

#include "manager/services/install_folders.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The databases get the time a clean shutdown needs on a slow machine; PostgreSQL's fast
// shutdown (SIGINT) is followed by its immediate one (SIGQUIT, the postmaster ends its
// children) before SIGKILL, and its backends left without a postmaster are ended as that
// immediate shutdown ends them.
constexpr run_control::StopOptions kDatabaseStop{SIGTERM, 120s, std::nullopt, 0s};

constexpr std::array<ServerRule, 5> kRules{{
    {ServiceType::Mysql, "MySQL", "bin/mysqld", PidIn::RecordFolder, "tmp/mysql.pid", PidText::Pid,
     Tie::ConfigArgument,
     "--defaults-file=", "", kDatabaseStop, kDatabaseStop, Leftovers::Apart},
    {ServiceType::Mariadb, "MariaDB", "bin/mysqld", PidIn::RecordFolder, "tmp/mysql.pid", PidText::Pid,
     Tie::ConfigArgument,
     "--defaults-file=", "", kDatabaseStop, kDatabaseStop, Leftovers::Apart},
    {ServiceType::Postgresql, "PostgreSQL", "bin/postgres", PidIn::DataFolder, "postmaster.pid", PidText::Postmaster,
     Tie::DataFolder, "", "", {SIGINT, 120s, SIGQUIT, 15s}, {SIGQUIT, 5s, std::nullopt, 0s}, Leftovers::Apart},
    // mongod writes no pid file of its own: the start writes its child's.
    {ServiceType::Mongodb, "MongoDB", "bin/mongod", PidIn::RecordFolder, "mongod.pid", PidText::Pid, Tie::RecordFolder,
     "", "",
     kDatabaseStop, kDatabaseStop, Leftovers::Apart},
    // nginx backgrounds itself and rewrites its title; its pid file is the one its
    // configuration names, and workers whose master was killed keep the ports.
    {ServiceType::Nginx, "Nginx", "sbin/nginx", PidIn::Configuration, "", PidText::ServersOwn, Tie::RecordFolder, "",
     "nginx: master process ", {SIGTERM, 30s, std::nullopt, 0s}, {SIGTERM, 30s, std::nullopt, 0s},
     Leftovers::OfServer},
}};

// A server's program is the one that makes its version installed.
constexpr bool programs_agree() {
  for (const auto& rule : kRules)
    if (rule.program != installed_program(rule.type)) return false;
  return true;
}
static_assert(programs_agree());

// The title as one line: nginx writes it over its argument area padded with NULs.
std::string title_of(pid_t pid) {
  std::string title;
  for (const auto& arg : run_control::process_arguments(pid)) {
    if (arg.empty()) continue;
    if (!title.empty()) title += ' ';
    title += arg;
  }
  return title;
}

}  // namespace

std::span<const ServerRule> server_rules() { return kRules; }

const ServerRule* server_rule(ServiceType type) {
  for (const auto& rule : kRules)
    if (rule.type == type) return &rule;
  return nullptr;
}

std::string_view server_display(ServiceType type) {
  if (const ServerRule* rule = server_rule(type)) return rule->display;
  return to_string(type);
}

Result<ServerPlace> ServerPlace::of(ServiceType type, ServerPaths paths) {
  const ServerRule* rule = server_rule(type);
  if (rule == nullptr) return Error(fmt::format("服务类型 {} 没有服务器", to_string(type)));
  return ServerPlace(*rule, std::move(paths));
}

fs::path ServerPlace::program() const { return install / fs::path(rule().program); }

fs::path ServerPlace::pid_file() const {
  switch (rule().pid_in) {
    case PidIn::RecordFolder: return record / fs::path(rule().pid_file);
    case PidIn::DataFolder: return data / fs::path(rule().pid_file);
    case PidIn::Configuration: return named_pid_file;
  }
  return {};
}

run_control::ServerIdentity ServerPlace::identity() const {
  const ServerRule& r = rule();
  switch (r.tie) {
    case Tie::ConfigArgument: return {program(), install, std::nullopt, {std::string(r.config_option) + config.string()}};
    // The postmaster carries its data folder from its start, before it enters it.
    case Tie::DataFolder: return {program(), install, data, {"-D", data.string()}, false, false, record_arguments};
    case Tie::RecordFolder: return {program(), install, record, {}};
  }
  return {program(), install, std::nullopt, {}};
}

run_control::ServerIdentity ServerPlace::leftover_identity() const {
  auto id = identity();
  id.program_only = true;
  id.record_arguments.clear();
  return id;
}

run_control::ServerIdentity ServerPlace::program_identity() const { return {program(), install, std::nullopt, {}}; }

bool shows_master_title(pid_t pid, const ServerPlace& place) {
  const std::string_view title = place.rule().master_title;
  if (title.empty()) return false;
  const std::string shown = title_of(pid);
  return shown.starts_with(title) && shown.ends_with(" -c " + place.config.string());
}

namespace {

using run_control::ServerProcess;

bool among(pid_t pid, const std::vector<ServerProcess>& processes) {
  return std::any_of(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == pid; });
}

// The process the pid file names, when it is the record's server: tied to the record, its
// parent not one of the record's processes (a backend is its postmaster's), showing the
// master's title where the rule has one. No pass over the processes.
std::optional<pid_t> named_server(const ServerPlace& place) {
  const auto identity = place.identity();
  auto pid = run_control::find_server(place.pid_file(), identity);
  if (!pid) return std::nullopt;
  if (!place.rule().master_title.empty() && !shows_master_title(*pid, place)) return std::nullopt;
  if (auto parent = run_control::parent_of(*pid); parent && run_control::is_server(*parent, identity))
    return std::nullopt;
  // Another program of the install is the server only when it answers (the version's
  // server run under a wrapper's name); a client working in the folder never is.
  if (!run_control::is_server(*pid, place.leftover_identity()) && run_control::listening_among(std::array{*pid}).empty())
    return std::nullopt;
  return pid;
}

// Whether the process was started as a server of the folder, not forked by one: it leads
// its process group (a killed server's worker does not) and, for PostgreSQL, carries its
// -D argument (a killed postmaster's backends work in its data folder without one).
bool started_as_server(pid_t pid, const ServerPlace& place) {
  if (!run_control::leads_group(pid)) return false;
  if (place.rule().tie != Tie::DataFolder) return true;
  return run_control::carries_arguments(pid, place.identity().arguments);
}

// The record's processes, from one pass, and its running server among them; `others` are
// the servers of records sharing its folder, found in the same pass.
struct Census {
  std::vector<ServerProcess> processes;
  std::optional<pid_t> server;
  std::vector<pid_t> others;
};

Census census(const ServerPlace& place, std::optional<pid_t> named) {
  // The pass ties by the folder alone, so that it sees the leftovers, which carry no
  // arguments; a root is the record's server only with the record's arguments.
  auto by_folder = place.identity();
  const auto own_arguments = std::exchange(by_folder.record_arguments, {});
  Census c{run_control::server_processes(by_folder), std::nullopt, {}};
  std::vector<pid_t> roots, strangers;
  for (const auto& p : c.processes) {
    if (among(p.parent, c.processes)) continue;
    const bool own = own_arguments.empty() || run_control::carries_arguments(p.pid, own_arguments);
    (own ? roots : strangers).push_back(p.pid);
  }
  // Without the record's arguments, a server all the same (answering, or started as one)
  // is another record's: neither its server nor its leftovers.
  const auto answering_strangers = run_control::listening_among(strangers);
  for (pid_t pid : strangers)
    if (std::find(answering_strangers.begin(), answering_strangers.end(), pid) != answering_strangers.end() ||
        started_as_server(pid, place))
      c.others.push_back(pid);
  if (named && std::find(roots.begin(), roots.end(), *named) != roots.end()) {
    c.server = named;
  } else if (!place.rule().master_title.empty()) {
    auto master = std::find_if(roots.begin(), roots.end(), [&](pid_t pid) { return shows_master_title(pid, place); });
    if (master != roots.end()) c.server = *master;
  } else if (auto answering = run_control::listening_among(roots); !answering.empty()) {
    c.server = answering.front();
  } else {
    // Not answering yet (a recovery, a busy disk, a start killed as it began): the
    // program itself at the root of the record's processes is its server all the same.
    auto starting = std::find_if(c.processes.begin(), c.processes.end(), [&](const ServerProcess& p) {
      return p.itself && std::find(roots.begin(), roots.end(), p.pid) != roots.end() && started_as_server(p.pid, place);
    });
    if (starting != c.processes.end()) c.server = starting->pid;
  }
  return c;
}

// The census's processes of the program itself, apart from its server, the other records'
// and what they started: a client of the install is never a leftover.
std::vector<ServerProcess> left_by(const Census& c) {
  std::vector<pid_t> tree = c.others;
  if (c.server) tree.push_back(*c.server);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : c.processes) {
      if (std::find(tree.begin(), tree.end(), p.parent) != tree.end() &&
          std::find(tree.begin(), tree.end(), p.pid) == tree.end()) {
        tree.push_back(p.pid);
        grew = true;
      }
    }
  }
  std::vector<ServerProcess> left;
  for (const auto& p : c.processes)
    if (p.itself && std::find(tree.begin(), tree.end(), p.pid) == tree.end()) left.push_back(p);
  return left;
}

// What a look counts when no server runs: nothing; what a rule of Leftovers::OfServer
// counts as its server (a killed master's workers); or whatever the record left.
enum class Beside { Nothing, Workers, Leftovers };

// The running server, and whether the pid file names it; else, as `beside` says, one of
// the program's processes from the same pass (with no server, all but the other records'
// are left).
ServerLook look(const ServerPlace& place, Beside beside) {
  if (auto pid = named_server(place)) return {pid, true};
  const Census c = census(place, std::nullopt);
  if (c.server) return {c.server, false};
  const bool counts = beside == Beside::Leftovers ||
                      (beside == Beside::Workers && place.rule().leftovers == Leftovers::OfServer);
  if (counts)
    if (const auto left = left_by(c); !left.empty()) return {left.front().pid, false};
  return {};
}

// Nothing of a version whose program is gone can run: no pass for it.
bool program_gone(const ServerPlace& place) {
  std::error_code ec;
  return !place.rule().master_title.empty() && !fs::exists(place.program(), ec);
}

}  // namespace

std::optional<pid_t> server_pid(const ServerPlace& place) { return look(place, Beside::Nothing).pid; }

ServerLook look_running(const ServerPlace& place) {
  if (program_gone(place)) return {};
  return look(place, Beside::Workers);
}

std::optional<pid_t> find_running(const ServerPlace& place) { return look_running(place).pid; }

std::vector<run_control::ServerProcess> leftover_processes(const ServerPlace& place) {
  const Census c = census(place, named_server(place));
  // Workers whose master runs are that master's to end.
  if (place.rule().leftovers == Leftovers::OfServer && c.server) return {};
  return left_by(c);
}

std::optional<pid_t> find_running_or_left(const ServerPlace& place) {
  if (program_gone(place)) return {};
  return look(place, Beside::Leftovers).pid;
}

std::optional<pid_t> find_leftover(const ServerPlace& place) {
  if (place.rule().leftovers != Leftovers::Apart) return std::nullopt;
  const auto left = leftover_processes(place);
  if (left.empty()) return std::nullopt;
  return left.front().pid;
}

}  // namespace quoma::lifecycle
