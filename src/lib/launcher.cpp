#include "lib/launcher.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "core/log.hpp"
#include "lib/launch_common.hpp"
#include "lib/startup.hpp"

namespace quoma {
namespace {

[[noreturn]] void become_window(char** argv) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) fail_start(fmt::format("quoma: cannot find its own program: {}", ec.message()));
  std::string window = (self.parent_path() / kWindowProgram).string();
  // argv stays as it was, so the window sees the launch exactly as typed.
  ::execv(window.c_str(), argv);
  fail_start(fmt::format("quoma: cannot start {}: {}", window, std::strerror(errno)));
}

}  // namespace

int run_launcher(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  AppContext context = build_context_or_exit();
  // Help and the version print and end here: no manager exists yet to make a file.
  if (cli_only_prints(args, context)) {
    log::attach(log::stream_sink(stdout));
    auto cli = handle_cli(args, context);
    finish_process(cli && cli->has_value() ? **cli : 0);
  }
  if (!cli_runs_subcommand(args, context)) become_window(argv);
  // The window program runs it as a subcommand too, with the running-server guard.
  if (cli_needs_server_guard(args, context)) become_window(argv);

  // Help, the version and subcommands run here even while a window runs: handing them
  // over would print nothing and report success for work never done. Their writes go
  // through the same managers, and so the same file locks, as the window's.
  // What the managers could not use at their creation (a configuration file that is a
  // FIFO, say) is said on stderr; their other records would only clutter the output.
  log::attach([errors = log::stream_sink(stderr)](const log::Record& record) {
    if (record.level == log::Level::Error) errors(record);
  });
  initialize_managers(false);
  log::detach_all();
  log::attach(log::stream_sink(stdout));

  auto cli = handle_cli(args, context);
  if (cli && cli->has_value()) finish_process(**cli);
  // Matched a moment ago, so this is only reached if the command line changed its mind.
  become_window(argv);
}

}  // namespace quoma
