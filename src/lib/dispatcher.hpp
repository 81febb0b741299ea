#pragma once
// The single entry for window commands: finds the handler by exact name, decodes the
// declared arguments, runs the handler on the calling (main) thread or as a task on the
// worker pool, and sends exactly one Reply to the resolver.
//
// The dispatcher holds no state beyond the immutable table; it is called on the main
// thread. Handlers must not throw, but a thrown exception still becomes a rejection.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/args.hpp"
#include "lib/reply.hpp"

namespace quoma {

enum class CommandMode { MainThread, Task };

struct CallContext {
  std::string_view command;
  std::shared_ptr<AppHandle> app;  // supplied by the window shell; may be null in tests
  // Main-thread commands only: runs `rest` as a task on the worker pool, and its Reply
  // answers the call; the handler then returns Reply::later(). Lets a command decide on
  // the main thread, in the order calls arrive, and do its long part off it.
  std::function<void(std::function<Reply()> rest)> continue_on_worker;
};

using Handler = std::function<Reply(const CallContext&, const Args&)>;

struct CommandEntry {
  std::string_view name;
  CommandMode mode = CommandMode::Task;
  std::vector<ArgSpec> args;
  Handler handler;
};

class CommandTable {
 public:
  void add(CommandEntry entry);
  const CommandEntry* find(std::string_view name) const;
  std::vector<std::string_view> names() const;

 private:
  std::unordered_map<std::string_view, CommandEntry> entries_;
};

using Resolver = std::function<void(Reply)>;

// Decodes `args` against the entry's declarations; the failure is the rejection text.
// The arguments' depth is the caller's to check first (dispatch_command does).
Result<Args> decode_args(const CommandEntry& entry, const Json& args);

// Returns false, touching nothing, when `name` is not in the table (the caller rejects
// with not_found_text). Otherwise runs or starts the command and returns true; arguments
// nested deeper than kMaxArgumentDepth (the argument object is level 1) are answered with
// too_deep_text alone, before anything reads them.
bool dispatch_command(const CommandTable& table, const std::string& name, Json args,
                      std::shared_ptr<AppHandle> app, Resolver resolve);

// Runs a worker command on the calling thread and returns its reply: for a caller that is a
// worker of its own. None, touching nothing, for a command that is unknown or runs on the
// main thread.
std::optional<Reply> run_command_here(const CommandTable& table, const std::string& name, const Json& args,
                                      std::shared_ptr<AppHandle> app);

std::string not_found_text(std::string_view name);
// The one refusal of arguments nested too deeply, whoever finds them (the dispatcher, or a
// reader that looks at the text before parsing it).
std::string too_deep_text(std::string_view name);

// The table of every built command family, built once.
const CommandTable& command_table();

}  // namespace quoma
