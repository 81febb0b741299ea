/*
 * Carries a window command from its name and JSON arguments to one Reply. The table gives the
 * entry, the nesting depth is checked, and then run_entry decodes the arguments, takes the data
 * root hold and calls the handler, either on the calling thread or in a pool task. Exceptions
 * become rejections, and long inputs quoted in a reply are shortened before it reaches the
 * resolver. Entries are passed around by pointer, so the table must outlive every task started
 * from it.
 */
#include "lib/dispatcher.hpp"

#include <exception>
#include <span>
#include <string_view>
#include <vector>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/shown_text.hpp"
#include "core/worker_pool.hpp"
#include "lib/command_access.hpp"
#include "types/json_depth.hpp"

namespace quoma {

// An undeclared key gives the same empty value as an optional argument that was missing or null,
// so callers can't tell these apart. The reference points into this object or to a static, never
// to a temporary.
const std::any& Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  static const std::any none;
  return none;
}

// The key is a view that owns no characters, so the text behind a name must live as long as the
// table. Adding a name again replaces the earlier entry.
void CommandTable::add(CommandEntry entry) {
  auto name = entry.name;
  entries_.insert_or_assign(name, std::move(entry));
}

// The pointer stays valid when other entries are added, since an unordered_map doesn't move its
// elements on a rehash.
const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// The order is that of the hash map, so sort the result where order matters.
std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", shown_input(name)); }

std::string too_deep_text(std::string_view name) {
  return fmt::format("invalid args for command `{}`: recursion limit exceeded", shown_input(name));
}

// Stops at the first argument that fails. If key id is absent for command get_x, the text is
// "invalid args `id` for command `get_x`: command get_x missing required key id". Arguments that
// aren't an object count as having no keys, which is fine for a command with only optional ones.
Result<Args> decode_args(const CommandEntry& entry, const Json& args) {
  Args out;
  static const Json null_value;
  for (const auto& declared : entry.args) {
    if (declared.presence == ArgPresence::AppHandle) continue;
    auto prefix = fmt::format("invalid args `{}` for command `{}`: ", declared.key, entry.name);
    const Json* value = &null_value;
    bool present = false;
    if (args.is_object()) {
      auto it = args.find(declared.key);
      if (it != args.end()) {
        value = &*it;
        present = true;
      }
    }
    // Missing and null are the same only for an optional argument. For a required one, a null that
    // is present goes on to its reader, which decides.
    if (declared.presence == ArgPresence::Optional && (!present || value->is_null())) {
      out.put(declared.key, std::any());
      continue;
    }
    if (!present) {
      return Error(prefix + fmt::format("command {} missing required key {}", entry.name, declared.key));
    }
    auto read = declared.read(*value);
    if (!read) return Error(prefix + read.error().message());
    out.put(declared.key, std::move(*read));
  }
  return out;
}

namespace {

// The body's own reply passes through unchanged; only a throw is logged and turned into a
// rejection that starts with the command's name.
template <class F>
Reply guarded(std::string_view name, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    log::error("dispatcher", "命令 {} 异常: {}", name, e.what());
    return Reply::reject(fmt::format("{}: {}", name, e.what()));
  } catch (...) {
    log::error("dispatcher", "命令 {} 异常", name);
    return Reply::reject(fmt::format("{}: unexpected failure", name));
  }
}

// A loop, not a recursion: it also runs on arguments whose depth nobody checked yet.
std::vector<std::string_view> long_strings(const Json& args) {
  std::vector<std::string_view> out;
  std::vector<const Json*> pending{&args};
  while (!pending.empty()) {
    const Json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      const auto& text = value->get_ref<const std::string&>();
      // These are views into the arguments, which must outlive the result. A string exactly at the
      // limit is not long.
      if (text.size() > kShownInputLimit) out.push_back(text);
    } else if (value->is_structured()) {
      // Iterating an object yields its values, so long keys are not collected.
      for (const auto& item : *value) pending.push_back(&item);
    }
  }
  return out;
}

// Every reply goes through here: a message quoting a long input (an id, a path, a URL)
// quotes its head alone, as shown_input cuts it.
Reply cut_echoes(Reply reply, const Json& args) {
  // A deferred reply is only a placeholder; the real one is cut when the worker part finishes.
  if (reply.deferred) return reply;
  const std::vector<std::string_view> inputs = long_strings(args);
  if (inputs.empty()) return reply;
  if (reply.rejected) {
    reply.text = cut_message(std::move(reply.text), inputs);
    return reply;
  }
  // Parsed without exceptions: text that is not a JSON object goes out untouched.
  auto json = OrderedJson::parse(reply.text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return reply;
  bool cut = false;
  for (const char* key : {"message", "error"}) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) continue;
    std::string text = cut_message(it->get<std::string>(), inputs);
    // Without a real change the original text is returned, not a newly serialized copy.
    if (text.size() == it->get_ref<const std::string&>().size() && text == it->get_ref<const std::string&>()) continue;
    *it = std::move(text);
    cut = true;
  }
  return cut ? Reply::value(json) : reply;
}

// A writer refused by a data-root move answers as a command's failure does.
Reply refused_by_root_lock(const Error& error) {
  return Reply::value(OrderedJson{{"success", false}, {"message", error.message()}, {"data", nullptr}});
}

// Copies: the records of work the command hands on may outlive its arguments.
log::QuotedInputs quoted_inputs(const Json& args) {
  const auto found = long_strings(args);
  if (found.empty()) return nullptr;
  return std::make_shared<const std::vector<std::string>>(found.begin(), found.end());
}

// The input scope is opened outside guarded, so it also covers the line logged for an exception.
// Arguments are decoded before the hold is taken, so a malformed call is rejected without touching
// the lock, and the hold lasts until the handler has returned.
Reply run_entry(const CommandEntry& entry, const Json& args, CallContext ctx) {
  log::InputScope quoted(quoted_inputs(args));
  return cut_echoes(guarded(entry.name, [&] {
    auto decoded = decode_args(entry, args);
    if (!decoded) return Reply::reject(decoded.error().message());
    auto held = CommandRootHold::enter(entry.name);
    if (!held) return refused_by_root_lock(held.error());
    return entry.handler(ctx, *decoded);
  }), args);
}

// A main-thread command: answered by its handler, or by the part it hands to a worker.
void run_on_main(const CommandEntry& entry, const Json& args, std::shared_ptr<AppHandle> app, Resolver resolve) {
  // The resolver is shared because either this function or the worker task may be the one to call
  // it.
  auto shared = std::make_shared<Resolver>(std::move(resolve));
  auto handed = std::make_shared<bool>(false);
  CallContext ctx{entry.name, std::move(app), {}};
  ctx.continue_on_worker = [name = entry.name, shared, handed, args](std::function<Reply()> rest) {
    // A second call is dropped, so the resolver can't run twice.
    if (std::exchange(*handed, true)) return;  // one answer per call
    WorkerPool::global().spawn(
        [name, shared, args, rest = std::move(rest)] { (*shared)(cut_echoes(guarded(name, rest), args)); });
  };
  Reply reply = run_entry(entry, args, std::move(ctx));
  // Once work is handed over, the worker's reply is the answer and whatever the handler returned
  // is dropped.
  if (*handed) return;
  // Deferred with nothing handed over would leave the call without an answer, so it is rejected.
  if (reply.deferred) reply = Reply::reject(fmt::format("{}: unexpected failure", entry.name));
  (*shared)(std::move(reply));
}

}  // namespace

bool dispatch_command(const CommandTable& table, const std::string& name, Json args,
                      std::shared_ptr<AppHandle> app, Resolver resolve) {
  const CommandEntry* entry = table.find(name);
  if (entry == nullptr) return false;
  // Before anything copies, reads or cuts them: those recurse once per level.
  if (json_deeper_than(args, kMaxArgumentDepth)) {
    resolve(Reply::reject(too_deep_text(entry->name)));
    return true;
  }
  if (entry->mode == CommandMode::MainThread) {
    run_on_main(*entry, args, std::move(app), std::move(resolve));
    return true;
  }
  WorkerPool::global().spawn(
      [entry, args = std::move(args), app = std::move(app), resolve = std::move(resolve)] {
        // The resolver runs on the worker's thread. The context has no continue_on_worker, so a
        // task handler that calls it throws and gets a rejection.
        resolve(run_entry(*entry, args, CallContext{entry->name, app, {}}));
      });
  return true;
}

// Takes the same path as a pool task but blocks the caller until the handler returns. Arguments
// nested too deeply still give a reply, a rejection, so an empty result only means that the
// command can't run here.
std::optional<Reply> run_command_here(const CommandTable& table, const std::string& name, const Json& args,
                                      std::shared_ptr<AppHandle> app) {
  const CommandEntry* entry = table.find(name);
  if (entry == nullptr || entry->mode == CommandMode::MainThread) return std::nullopt;
  if (json_deeper_than(args, kMaxArgumentDepth)) return Reply::reject(too_deep_text(entry->name));
  return run_entry(*entry, args, CallContext{entry->name, std::move(app), {}});
}

}  // namespace quoma
