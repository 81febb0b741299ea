#include "manager/services/server_identity.hpp"

#include <signal.h>

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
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
    {ServiceType::Mysql, "MySQL", "bin/mysqld", PidIn::RecordFolder, "tmp/mysql.pid", Tie::ConfigArgument,
     "--defaults-file=", "", kDatabaseStop, kDatabaseStop, Leftovers::Apart},
    {ServiceType::Mariadb, "MariaDB", "bin/mysqld", PidIn::RecordFolder, "tmp/mysql.pid", Tie::ConfigArgument,
     "--defaults-file=", "", kDatabaseStop, kDatabaseStop, Leftovers::Apart},
    {ServiceType::Postgresql, "PostgreSQL", "bin/postgres", PidIn::DataFolder, "postmaster.pid", Tie::DataFolder, "",
     "", {SIGINT, 120s, SIGQUIT, 15s}, {SIGQUIT, 5s, std::nullopt, 0s}, Leftovers::Apart},
    // mongod writes no pid file of its own: the start writes its child's.
    {ServiceType::Mongodb, "MongoDB", "bin/mongod", PidIn::RecordFolder, "mongod.pid", Tie::RecordFolder, "", "",
     kDatabaseStop, kDatabaseStop, Leftovers::Apart},
    // nginx backgrounds itself and rewrites its title; its pid file is the one its
    // configuration names, and workers whose master was killed keep the ports.
    {ServiceType::Nginx, "Nginx", "sbin/nginx", PidIn::Configuration, "", Tie::RecordFolder, "",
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

const ServerRule& ServerPlace::rule() const {
  const ServerRule* found = server_rule(type);
  if (found == nullptr) std::abort();  // a place is only ever built for a server type
  return *found;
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
    case Tie::DataFolder: return {program(), install, data, {}};
    case Tie::RecordFolder: return {program(), install, record, {}};
  }
  return {program(), install, std::nullopt, {}};
}

run_control::ServerIdentity ServerPlace::leftover_identity() const {
  auto id = identity();
  id.program_only = true;
  return id;
}

run_control::ServerIdentity ServerPlace::program_identity() const { return {program(), install, std::nullopt, {}}; }

bool shows_master_title(pid_t pid, const ServerPlace& place) {
  const std::string_view title = place.rule().master_title;
  if (title.empty()) return false;
  const std::string shown = title_of(pid);
  return shown.starts_with(title) && shown.ends_with(" -c " + place.config.string());
}

std::optional<pid_t> server_pid(const ServerPlace& place) {
  auto pid = run_control::find_server(place.pid_file(), place.identity());
  if (pid && !place.rule().master_title.empty() && !shows_master_title(*pid, place)) return std::nullopt;
  return pid;
}

std::optional<pid_t> find_master(const ServerPlace& place) {
  if (auto pid = server_pid(place)) return pid;
  if (place.rule().master_title.empty()) return std::nullopt;
  const auto identity = place.identity();
  for (pid_t pid : run_control::own_processes())
    if (shows_master_title(pid, place) && run_control::is_server(pid, identity)) return pid;
  return std::nullopt;
}

std::optional<pid_t> find_running(const ServerPlace& place) {
  const ServerRule& rule = place.rule();
  if (rule.master_title.empty()) return server_pid(place);
  // Nothing of a version whose program is gone can run: no pass for it.
  std::error_code ec;
  if (!fs::exists(place.program(), ec)) return std::nullopt;
  if (auto pid = server_pid(place)) return pid;
  // Polled: the master without its pid file and a killed master's workers come from one pass.
  const auto identity = place.identity();
  std::optional<pid_t> left;
  for (pid_t pid : run_control::own_processes()) {
    if (!run_control::is_server(pid, identity)) continue;
    if (shows_master_title(pid, place)) return pid;
    if (!left && rule.leftovers == Leftovers::OfServer) left = pid;
  }
  return left;
}

std::optional<pid_t> find_leftover(const ServerPlace& place) {
  if (place.rule().leftovers != Leftovers::Apart) return std::nullopt;
  auto left = run_control::leftovers(place.leftover_identity());
  if (left.empty()) return std::nullopt;
  return left.front().pid();
}

std::vector<pid_t> end_leftovers(const ServerPlace& place) {
  const ServerRule& rule = place.rule();
  // Workers whose master runs are that master's to end.
  if (rule.leftovers == Leftovers::OfServer && find_master(place)) return {};
  auto found = run_control::leftovers(place.leftover_identity());
  if (found.empty()) return {};
  std::vector<pid_t> pids;
  for (const auto& p : found) pids.push_back(p.pid());
  log::warn(log_module::kRunControl, "结束 {} 上次留下的进程 {}", rule.display, fmt::join(pids, ", "));
  return run_control::end_processes(std::move(found), rule.leftover_stop);
}

}  // namespace quoma::lifecycle
