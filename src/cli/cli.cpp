/*
 * Decides whether a launch is finished on the command line or goes on to the window. The three
 * predicates and handle_cli each match the arguments anew through match_cli and share no state, so
 * a predicate can be asked beforehand without running anything. handle_cli answers the version and
 * help first, then takes the data root's write hold or refreshes the configuration, and only then
 * passes the subcommand to its handler.
 */
#include "cli/cli.hpp"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "cli/cli_common.hpp"
#include "cli/cli_matcher.hpp"
#include "core/log.hpp"
#include "manager/app_config_manager.hpp"

namespace quoma {

// Built on the first call and kept until the process ends, so the returned reference stays valid.
const std::string& cli_help_text() {
  static const std::string text =
      "\n"
      "Quoma - Environment and Service Management Tool\n"
      "\n"
      "USAGE:\n"
      "    quoma [OPTIONS] [SUBCOMMAND]\n"
      "\n"
      "OPTIONS:\n"
      "    -h, --help       Show help information\n"
      "    -v, --version    Show version information\n"
      "\n"
      "SUBCOMMANDS:\n"
      "    use              Activate a service version\n"
      "    list             List available versions or environments\n"
      "    install          Download and install a service version\n"
      "    start            Start a service\n"
      "    stop             Stop a service\n"
      "    status           Check service status\n"
      "    env              Environment management\n"
      "\n"
      "EXAMPLES:\n"
      "    # Activate Node.js v20.18.0\n"
      "    quoma use nodejs v20.18.0\n"
      "\n"
      "    # List all Node.js versions\n"
      "    quoma list versions --service nodejs\n"
      "\n"
      "    # Install MongoDB 7.0.15\n"
      "    quoma install mongodb 7.0.15\n"
      "\n"
      "    # Start MySQL service\n"
      "    quoma start mysql --env dev\n"
      "\n"
      "    # Check all service status\n"
      "    quoma status\n"
      "\n"
      "For more information on a specific command, run:\n"
      "    quoma <SUBCOMMAND> --help\n"
      "\n";
  return text;
}

// Drops the program path before matching. An empty vector is passed on as no arguments, since
// stepping past its begin() would be undefined.
Result<CliMatches> match_cli(const std::vector<std::string>& args, const AppContext& ctx) {
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  return match_cli_args(ctx.cli, rest);
}

// A bare launch matches but has neither options nor a subcommand, so it gives false, as does a
// failed match.
bool cli_runs_subcommand(const std::vector<std::string>& args, const AppContext& ctx) {
  auto matches = match_cli(args, ctx);
  return matches && (matches->subcommand || !matches->args.empty());
}

// Any subcommand is ignored here, in step with handle_cli, which prints and returns before it
// looks at one.
bool cli_only_prints(const std::vector<std::string>& args, const AppContext& ctx) {
  auto matches = match_cli(args, ctx);
  return matches && (matches->args.contains("version") || matches->args.contains("help"));
}

// Looks two levels down: "env delete" gives true, "env list" or "env" alone false. A failed match
// also gives false.
bool cli_needs_server_guard(const std::vector<std::string>& args, const AppContext& ctx) {
  auto matches = match_cli(args, ctx);
  if (!matches || !matches->subcommand || matches->subcommand->name != "env") return false;
  const auto& env = matches->subcommand->matches;
  return env && env->subcommand && env->subcommand->name == "delete";
}

namespace {

// The subcommands that write records or the shell profiles' block: they hold the data
// root's lock shared for their whole run (manager/data_root_lock.hpp).
bool writes_data_root(const CliMatches::Subcommand& sub) {
  // A new subcommand or env verb that writes records must be added here, otherwise it runs without
  // the hold.
  if (sub.name == "use") return true;
  if (sub.name != "env" || !sub.matches || !sub.matches->subcommand) return false;
  const std::string& verb = sub.matches->subcommand->name;
  return verb == "create" || verb == "activate" || verb == "delete";
}

}  // namespace

Result<std::optional<int>> handle_cli(const std::vector<std::string>& args, const AppContext& ctx) {
  auto matches = match_cli(args, ctx);
  if (!matches) {
    log::error("cli", "CLI 解析错误: {}", matches.error().message());
    return std::move(matches).error();
  }
  log::info("cli", "CLI 匹配成功: {}", render_matches(*matches));
  // Tested before help, so the version wins when both are given.
  if (matches->args.contains("version")) {
    cli_print(fmt::format("Quoma version {}\n", ctx.version));
    return std::optional<int>(0);
  }
  if (matches->args.contains("help")) {
    cli_print(cli_help_text());
    return std::optional<int>(0);
  }
  // Empty rather than 0: an exit code would tell the caller that the work is done and keep the
  // window from opening.
  if (!matches->subcommand) return std::optional<int>();
  // Refused at once while a move of the data root holds or awaits the lock; once held,
  // the configuration as the file says now (a move may have ended since this launch began).
  std::optional<DataRootWriteHold> hold;
  if (writes_data_root(*matches->subcommand)) {
    auto held = begin_data_root_write();
    if (!held) {
      cli_error(fmt::format("错误: {}\n", held.error().message()));
      // An exit code and not an error, because the caller answers an error by starting the window.
      return std::optional<int>(1);
    }
    // Moved to the outer variable because held ends with this block, while the hold must last
    // until the handler below has returned.
    hold.emplace(std::move(*held));
  } else {
    follow_app_config();
  }
  const auto& [name, sub] = *matches->subcommand;
  if (name == "use") {
    handle_use(*sub);
  } else if (name == "list") {
    handle_list(*sub);
  } else if (name == "status") {
    handle_status(*sub);
  } else if (name == "env") {
    // The nested subcommand is passed on unchecked, so handling its absence is left to handle_env.
    handle_env(sub->subcommand);
  } else if (name == "install") {
    handle_install(*sub);
  } else if (name == "start") {
    handle_start(*sub);
  } else if (name == "stop") {
    handle_stop(*sub);
  } else {
    // Reached when the matcher accepts a name that has no branch above, so a subcommand added to
    // ctx.cli needs one here too.
    cli_error(fmt::format("未知命令: {}\n", name));
    return std::optional<int>(1);
  }
  return std::optional<int>(0);
}

}  // namespace quoma
