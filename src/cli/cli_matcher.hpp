#pragma once
// Matches process arguments against the command-line definition (context/cli_definition).
// Every argument takes a value; one with "index" is positional, the others are options
// `--name` (and `-x` where a short form is given). `-h`/`--help` is accepted at every
// level, `-V`/`--version` after the program name only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "types/serde.hpp"

namespace quoma {

struct CliMarker {
  bool operator==(const CliMarker&) const = default;
};
using CliValue = std::variant<CliMarker, std::string, std::vector<std::string>>;

struct CliMatches {
  std::map<std::string, CliValue> args;
  struct Subcommand {
    std::string name;
    std::shared_ptr<CliMatches> matches;
  };
  std::optional<Subcommand> subcommand;
};

// `args` without the program path. Fails with the matcher's own message.
Result<CliMatches> match_cli_args(const Json& definition, const std::vector<std::string>& args);

// Text value of `name`: a text as is, the first element of a list of texts, else none.
std::optional<std::string> get_string_arg(const CliMatches& matches, const std::string& name);

// A debug rendering for the log.
std::string render_matches(const CliMatches& matches);

}  // namespace quoma
