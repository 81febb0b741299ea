#pragma once

#include "core/uuid.hpp"
// What the subcommands share: output, ending the process, the environment to act on.

#include <optional>
#include <string>

#include "cli/cli_matcher.hpp"

namespace quoma {

void cli_print(const std::string& text);  // standard output
void cli_error(const std::string& text);  // standard error

// Flushes both streams and ends the process at once.
[[noreturn]] void cli_exit(int code);

// The id of the environment named by `name_or_id` (by name or id, first in list order),
// else of the current one (first with isDefault true); ends the process with 1 when
// there is none.
std::string get_environment_id(const std::optional<std::string>& name_or_id);


// "环境列表:" and one line per environment ("* " marks isDefault), under the lock.
void print_environment_list();

// Subcommands (each ends the process with 1 on its own errors).
void handle_use(const CliMatches& matches);
void handle_list(const CliMatches& matches);
void handle_status(const CliMatches& matches);
[[noreturn]] void handle_install(const CliMatches& matches);
[[noreturn]] void handle_start(const CliMatches& matches);
[[noreturn]] void handle_stop(const CliMatches& matches);
void handle_env(const std::optional<CliMatches::Subcommand>& subcommand);

}  // namespace quoma
