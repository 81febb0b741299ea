/*
 * Walks the process arguments through the JSON command definition and turns them into nested
 * CliMatches, one level for each subcommand entered. match_cli_args starts match_level at the top
 * definition; options and positionals are looked up in that level's "args", and a subcommand token
 * hands the remaining arguments to a recursive call. A help or version request replaces whatever
 * was matched so far, at every level. Absent arguments are not reported here: get_string_arg
 * answers none and its caller decides.
 */
#include "cli/cli_matcher.hpp"

#include <fmt/format.h>

namespace quoma {
namespace {

struct Level {
  const Json& def;
  bool top;
};

// Arguments with an "index" are skipped, so `--name` never matches a positional. The pointer
// returned points into `def` and is valid only as long as the definition.
const Json* find_option(const Json& def, const std::string& token) {
  if (!def.contains("args")) return nullptr;
  for (const auto& arg : def.at("args")) {
    if (arg.contains("index")) continue;
    if (token == "--" + arg.at("name").get<std::string>()) return &arg;
    if (arg.contains("short") && token == "-" + arg.at("short").get<std::string>()) return &arg;
  }
  return nullptr;
}

const Json* find_positional(const Json& def, int position) {
  if (!def.contains("args")) return nullptr;
  for (const auto& arg : def.at("args")) {
    if (arg.contains("index") && arg.at("index").get<int>() == position) return &arg;
  }
  return nullptr;
}

std::string value_name(const Json& arg) {
  std::string name = arg.at("name").get<std::string>();
  for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

CliMatches single(const char* entry) {
  CliMatches m;
  m.args.emplace(entry, CliMarker{});
  return m;
}

// Splits "--name=value" and "-xvalue" into the option token and its inline value.
std::pair<std::string, std::optional<std::string>> split_inline(const std::string& token) {
  // `--env=dev` gives "--env" and "dev"; `--env=a=b` gives "a=b" as the value, since only the
  // first '=' splits.
  if (token.starts_with("--")) {
    auto eq = token.find('=');
    if (eq != std::string::npos) return {token.substr(0, eq), token.substr(eq + 1)};
    return {token, std::nullopt};
  }
  if (token.size() > 2) return {token.substr(0, 2), token.substr(2)};
  return {token, std::nullopt};
}

// Matches `args` from `pos` on at one level; help/version end the walk at once.
Result<CliMatches> match_level(const Json& def, bool top, const std::vector<std::string>& args, size_t pos,
                               bool& asked) {
  CliMatches out;
  // Positionals count from 1, as "index" does: with two defined, `a b` puts a at index 1 and b at
  // index 2, and a third token finds none and is refused.
  int next_position = 1;
  bool only_positionals = false;
  for (size_t i = pos; i < args.size(); ++i) {
    const std::string& token = args[i];
    // A lone "-" is too short to count as dashed and is matched as a positional.
    bool dashed = !only_positionals && token.size() > 1 && token[0] == '-';
    if (dashed && token == "--") {
      only_positionals = true;
      continue;
    }
    if (dashed && (token == "-h" || token == "--help")) {
      // Tells the levels above that this result is a help or version answer, so that they pass it
      // up instead of nesting it as a subcommand's matches.
      asked = true;
      return single("help");
    }
    if (dashed && top && (token == "-V" || token == "--version")) {
      asked = true;
      return single("version");
    }
    if (dashed) {
      auto [name, inline_value] = split_inline(token);
      const Json* option = find_option(def, name);
      if (option == nullptr) return Error(fmt::format("unexpected argument '{}' found", token));
      std::string value;
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // Moves i past the value; otherwise the loop would match it again as a token of its own.
        value = args[++i];
      } else {
        return Error(fmt::format("a value is required for '--{} <{}>' but none was supplied",
                                 option->at("name").get<std::string>(), value_name(*option)));
      }
      // Assigned, not inserted, so a repeated option keeps its last value.
      out.args[option->at("name").get<std::string>()] = value;
      continue;
    }
    // Where a level has subcommands, its first token that is no option must name one. The
    // recursive call consumes everything after it, so this level returns at once.
    if (def.contains("subcommands") && next_position == 1) {
      const auto& subs = def.at("subcommands");
      if (!subs.contains(token)) return Error(fmt::format("unrecognized subcommand '{}'", token));
      auto sub = match_level(subs.at(token), false, args, i + 1, asked);
      if (!sub) return std::move(sub).error();
      if (asked) return sub;
      out.subcommand = CliMatches::Subcommand{token, std::make_shared<CliMatches>(std::move(*sub))};
      return out;
    }
    const Json* positional = find_positional(def, next_position);
    if (positional == nullptr) return Error(fmt::format("unexpected argument '{}' found", token));
    out.args[positional->at("name").get<std::string>()] = token;
    ++next_position;
  }
  return out;
}

}  // namespace

Result<CliMatches> match_cli_args(const Json& definition, const std::vector<std::string>& args) {
  bool asked = false;
  return match_level(definition, true, args, 0, asked);
}

std::optional<std::string> get_string_arg(const CliMatches& matches, const std::string& name) {
  auto it = matches.args.find(name);
  if (it == matches.args.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  if (const auto* list = std::get_if<std::vector<std::string>>(&it->second)) {
    if (!list->empty()) return list->front();
  }
  return std::nullopt;
}

static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string render_matches(const CliMatches& matches) {
  std::string args;
  // An option env with the value dev renders as ArgMatches { args: {"env": "dev"}, subcommand:
  // None }; a marker shows as present, without quotes.
  for (const auto& [name, value] : matches.args) {
    if (!args.empty()) args += ", ";
    std::string shown = "present";
    if (const auto* text = std::get_if<std::string>(&value)) shown = quoted(*text);
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
      shown = "[";
      for (size_t i = 0; i < list->size(); ++i) shown += (i ? ", " : "") + quoted((*list)[i]);
      shown += "]";
    }
    args += quoted(name) + ": " + shown;
  }
  std::string sub = "None";
  if (matches.subcommand) {
    sub = fmt::format("Some({}, {})", quoted(matches.subcommand->name), render_matches(*matches.subcommand->matches));
  }
  return fmt::format("ArgMatches {{ args: {{{}}}, subcommand: {} }}", args, sub);
}

}  // namespace quoma
