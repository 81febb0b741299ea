/*
 * Finds the processes that belong to one nginx server by combining its pid file, process titles
 * and run control's identity check. Server carries the paths that tell one server from another,
 * and the finders derive the identity and file locations from it afresh on each call, so nothing
 * is cached. They differ in what they accept: find_master takes the titled master alone, orphans
 * and find_server also consider processes without one, and find_started accepts a daemon that
 * still shows its start arguments.
 */
#include "manager/services/nginx/nginx_master.hpp"

#include <string_view>

#include "manager/services/nginx/nginx_conf.hpp"

namespace quoma::nginx_master {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMasterTitle = "nginx: master process ";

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

run_control::ServerIdentity Server::identity() const {
  // Passing no folder switches off the check of where the process works, so any process of this
  // program can then match.
  if (record.empty()) return {program(), prefix, std::nullopt, {}};
  return {program(), prefix, record, {}};
}

std::vector<std::string> Server::start_arguments() const {
  // The slash is added only when missing, since find_started compares these arguments with a
  // process's own, word for word.
  std::string p = prefix.string();
  if (p.empty() || p.back() != '/') p += '/';
  return {program().string(), "-p", p, "-c", conf.string()};
}

bool is_master_of(pid_t pid, const fs::path& conf) {
  const std::string title = title_of(pid);
  // The leading " -c " ties the match to the whole path: a master running /b/a/nginx.conf is not
  // taken for one running /a/nginx.conf.
  return title.starts_with(kMasterTitle) && title.ends_with(" -c " + conf.string());
}

std::optional<pid_t> find_master(const Server& server) {
  const auto identity = server.identity();
  const auto files = nginx_conf::master_files(server.conf, server.prefix);
  // Two configurations under one prefix that name no pid file share the default one, so the pid
  // found there must also show this configuration in its title.
  if (auto pid = run_control::find_server(files.pid_file, identity); pid && is_master_of(*pid, server.conf)) return pid;
  for (pid_t pid : run_control::own_processes()) {
    if (is_master_of(pid, server.conf) && run_control::is_server(pid, identity)) return pid;
  }
  return std::nullopt;
}

std::vector<pid_t> orphans(const Server& server) {
  std::vector<pid_t> out;
  // Without a record folder, processes of other records would match as well, so none are reported.
  // A living master also ends the search, because its workers pass the same identity check and are
  // not orphans.
  if (server.record.empty() || find_master(server)) return out;
  const auto identity = server.identity();
  for (pid_t pid : run_control::own_processes()) {
    if (run_control::is_server(pid, identity)) out.push_back(pid);
  }
  return out;
}

std::optional<pid_t> find_server(const Server& server) {
  std::error_code ec;
  if (!std::filesystem::exists(server.program(), ec)) return std::nullopt;
  const auto identity = server.identity();
  const auto files = nginx_conf::master_files(server.conf, server.prefix);
  if (auto pid = run_control::find_server(files.pid_file, identity); pid && is_master_of(*pid, server.conf)) return pid;
  // Status is polled: the master without its pid file and the orphans come from one pass.
  std::optional<pid_t> orphan;
  for (pid_t pid : run_control::own_processes()) {
    if (!run_control::is_server(pid, identity)) continue;
    if (is_master_of(pid, server.conf)) return pid;
    // Only remembers the first candidate: a worker may be listed before its master, and the master
    // must win. Without a record folder no orphan is accepted, as in orphans.
    if (!orphan && !server.record.empty()) orphan = pid;
  }
  return orphan;
}

std::optional<pid_t> find_started(const Server& server) {
  const auto identity = server.identity();
  const auto argv = server.start_arguments();
  for (pid_t pid : run_control::own_processes()) {
    // Skips a process only if it shows neither the master's title nor exactly the start arguments;
    // the second covers the moment before the title is set.
    if (!is_master_of(pid, server.conf) && run_control::process_arguments(pid) != argv) continue;
    if (run_control::is_server(pid, identity)) return pid;
  }
  return std::nullopt;
}

}  // namespace quoma::nginx_master
