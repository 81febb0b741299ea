#pragma once
// The one child-process runner. Argument vectors only (no shell), signal mask and
// dispositions reset in the child, CLOEXEC pipes, stdin wired explicitly, every
// descriptor above 2 closed in the child (whatever its close-on-exec flag), EINTR-safe
// waits. Output of both streams is drained concurrently with writing stdin, so a child
// that writes a lot while reading never deadlocks.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quoma {

struct ProcessOptions {
  // argv[0] is the program: a path, or a name looked up on PATH.
  std::vector<std::string> argv;
  std::optional<std::string> cwd;
  // Variables set (or replaced) on top of the inherited environment, and ones removed.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  // Written to the child's stdin, which is then closed. Absent: stdin is /dev/null.
  std::optional<std::string> stdin_data;
  // The child (and its process group) is killed with SIGKILL when this passes, until the
  // child is reaped: closing its output early does not end the limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Both output streams appended to this file (created 0600) instead of captured; the
  // wait is then for the child's own exit, never for pipes a daemon it left keeps open.
  // Not combined with stdin_data.
  std::optional<std::string> output_file;
  // Asked about every 100 ms while the child runs; true ends the child (and its process
  // group) with SIGKILL, as a time-out does. For long work the user may cancel (builds).
  std::function<bool()> should_stop;
};

struct ProcessOutput {
  int exit_code = -1;   // -1 when ended by a signal
  int term_signal = 0;  // the signal that ended it, or 0
  bool timed_out = false;
  bool stopped = false;  // ended because should_stop answered true
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out && !stopped; }
};

// Runs to completion, capturing both streams. Fails only when the program cannot be
// started (not found, not executable, bad cwd): the error names the program.
Result<ProcessOutput> run_process(const ProcessOptions& options);

// LogFile: both streams appended to ProcessOptions::output_file.
enum class ChildStdio { Null, Inherit, LogFile };

// Starts a server-like child in a session of its own (setsid) and returns at once.
// Its stdout/stderr are discarded, shared with ours or appended to a log file; stdin is
// /dev/null. The child is reaped in the background when it ends, so it never lingers as
// a zombie.
Result<pid_t> spawn_detached(const ProcessOptions& options, ChildStdio stdio);

// A pidfd for `pid` (-1 with errno on failure), and a signal sent through one: a pidfd
// keeps naming the same process even when its pid is reused.
int open_pidfd(pid_t pid);
int send_pidfd_signal(int pidfd, int signal);

// Whether `name` is found as an executable on PATH (or is an executable path).
bool program_exists(const std::string& name);

}  // namespace quoma
