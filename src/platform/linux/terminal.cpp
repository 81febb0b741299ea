/*
 * Picks a terminal program and builds the argument vector that runs a command in it. The setting
 * is looked up among the known choices, a match goes ahead of the default list, and the first
 * candidate the launcher reports as present wins. Lookup and starting sit behind TerminalLauncher,
 * so the selection itself does not depend on the real system.
 */
#include "platform/linux/terminal.hpp"

#include <algorithm>

#include "core/process.hpp"

namespace quoma {
namespace {

class SystemTerminalLauncher final : public TerminalLauncher {
 public:
  bool has_program(const std::string& name) const override { return program_exists(name); }
  Status start(const std::vector<std::string>& argv) override {
    ProcessOptions options;
    options.argv = argv;
    auto started = spawn_detached(options, ChildStdio::Null);
    if (!started) return std::move(started).error();
    return {};
  }
};

constexpr std::array<const char*, 4> kDefaultTerminals = {"x-terminal-emulator", "gnome-terminal",
                                                          "konsole", "xterm"};

// Null for no setting and for values without an entry, such as "system"; callers then fall back to
// the defaults. A result points into the constant table and stays valid.
const TerminalChoice* choice_named(const std::optional<std::string>& tool) {
  if (!tool) return nullptr;
  for (const auto& choice : kTerminalChoices) {
    if (choice.value == *tool) return &choice;
  }
  return nullptr;
}

}  // namespace

TerminalLauncher& system_terminal_launcher() {
  static auto* launcher = new SystemTerminalLauncher();  // leaked: used until exit
  return *launcher;
}

std::string_view terminal_application(const std::optional<std::string>& tool) {
  // Has a label of its own but no entry in kTerminalChoices, so terminal_candidates gives it the
  // defaults only.
  if (tool == "iterm2") return "iTerm";
  if (const auto* choice = choice_named(tool)) return choice->label;
  return "Terminal";
}

std::vector<std::string> terminal_candidates(const std::optional<std::string>& tool) {
  std::vector<std::string> out;
  if (const auto* choice = choice_named(tool)) out.emplace_back(choice->program);
  // A choice that is also a default is not repeated: "konsole" gives konsole, x-terminal-emulator,
  // gnome-terminal, xterm.
  for (const char* name : kDefaultTerminals)
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  return out;
}

std::optional<std::string> terminal_program(const std::optional<std::string>& tool,
                                            const TerminalLauncher& launcher) {
  for (auto& program : terminal_candidates(tool))
    if (launcher.has_program(program)) return std::move(program);
  return std::nullopt;
}

std::vector<std::string> terminal_running(const std::string& program, const std::vector<std::string>& command) {
  // gnome-terminal reads one word after -e as a whole command line; after "--" it takes
  // the arguments as they are. The others take them after -e.
  std::vector<std::string> argv{program, program == "gnome-terminal" ? "--" : "-e"};
  // A fixed script: the command arrives as its positional parameters.
  argv.insert(argv.end(), {"sh", "-c", "\"$@\"; exec \"${SHELL:-sh}\"", "sh"});
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace quoma
