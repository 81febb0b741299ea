#pragma once
// The command-line mode of the executable. It runs once per launch, before the display is
// opened, so subcommands need no display. Help, the version and subcommands run in the
// launching process even while a window runs; only a window launch is handed over.

#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "core/error.hpp"

namespace quoma {

// `args` are the process arguments, program path first. Returns:
//  - an error when the arguments cannot be matched (logged as "CLI 解析错误: {}"); the
//    window application starts anyway;
//  - none when there is nothing to do on the command line (the window starts);
//  - an exit code once the command line has done its work (output already written).
Result<std::optional<int>> handle_cli(const std::vector<std::string>& args, const AppContext& ctx);

// True when the arguments match and ask for help, the version or a subcommand: such a
// launch ends without opening the window (and leaves the shell profiles alone).
bool cli_runs_subcommand(const std::vector<std::string>& args, const AppContext& ctx);

// True when the arguments match and ask only for help or the version: such a launch
// prints and ends before any manager is created, so the home is left as it was.
bool cli_only_prints(const std::vector<std::string>& args, const AppContext& ctx);

// True when the subcommand deletes what a running server may use (`env delete`): only
// the services know which server runs, so such a launch is run by the window program,
// which links them and installs the running-server guard.
bool cli_needs_server_guard(const std::vector<std::string>& args, const AppContext& ctx);

// The fixed help text, with its leading and trailing empty lines.
const std::string& cli_help_text();

}  // namespace quoma
