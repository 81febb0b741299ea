#pragma once
// Finding one record's nginx master again. nginx backgrounds itself, so its pid is known
// only from its pid file or its process title ("nginx: master process <program> -p
// <prefix> -c <conf>"). A candidate must always pass run control's identity check too:
// alive, this user's, running the version's own program.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manager/services/run_control.hpp"

namespace quoma::nginx_master {

struct Server {
  std::filesystem::path prefix;  // the install folder
  std::filesystem::path conf;    // as given to -c
  // The record's folder, where it is started and its processes keep working: tells this
  // record's nginx from another's of the same version (empty: not checked).
  std::filesystem::path record;
  run_control::ServerIdentity identity() const;
  std::filesystem::path program() const { return prefix / "sbin" / "nginx"; }
  // The argument vector that starts it: -p <prefix>/ -c <conf>.
  std::vector<std::string> start_arguments() const;
};

// Whether `pid` shows the title of the master running `conf` (matched as fixed text).
bool is_master_of(pid_t pid, const std::filesystem::path& conf);

// The running master of `server`: from the pid file its configuration names, else from
// this user's process titles.
std::optional<pid_t> find_master(const Server& server);

// The record's processes left without their master (a master killed with SIGKILL leaves
// its workers holding the ports); empty while a master runs.
std::vector<pid_t> orphans(const Server& server);

// The record's server for status and the guards: its master, else one of the processes its
// killed master left. One pass over this user's processes at most, and none when the
// version's program is gone (nothing of it can run).
std::optional<pid_t> find_server(const Server& server);

// The process that `start_arguments` left in the background: the master, or the daemon
// before it has set its title. None when it has already ended.
std::optional<pid_t> find_started(const Server& server);

}  // namespace quoma::nginx_master
