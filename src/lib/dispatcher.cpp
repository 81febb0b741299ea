#include "lib/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/worker_pool.hpp"
#include "types/json_depth.hpp"

namespace quoma {

const std::any& Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  static const std::any none;
  return none;
}

void CommandTable::add(CommandEntry entry) {
  auto name = entry.name;
  entries_.insert_or_assign(name, std::move(entry));
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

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
    if (declared.presence == ArgPresence::Optional && (!present || value->is_null())) {
      out.put(declared.key, std::any());
      continue;
    }
    if (!present) {
      return Error(prefix + fmt::format("command {} missing required key {}", entry.name, declared.key));
    }
    // Before any reader walks it: readers, copies and writers recurse once per level.
    if (json_deeper_than(*value, kMaxArgumentDepth - 1)) return Error(prefix + "recursion limit exceeded");
    auto read = declared.read(*value);
    if (!read) return Error(prefix + read.error().message());
    out.put(declared.key, std::move(*read));
  }
  return out;
}

namespace {

Reply run_entry(const CommandEntry& entry, const Json& args, const std::shared_ptr<AppHandle>& app) {
  try {
    auto decoded = decode_args(entry, args);
    if (!decoded) return Reply::reject(decoded.error().message());
    CallContext ctx{entry.name, app};
    return entry.handler(ctx, *decoded);
  } catch (const std::exception& e) {
    log::error("dispatcher", "命令 {} 异常: {}", entry.name, e.what());
    return Reply::reject(fmt::format("{}: {}", entry.name, e.what()));
  } catch (...) {
    log::error("dispatcher", "命令 {} 异常", entry.name);
    return Reply::reject(fmt::format("{}: unexpected failure", entry.name));
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, const std::string& name, Json args,
                      std::shared_ptr<AppHandle> app, Resolver resolve) {
  const CommandEntry* entry = table.find(name);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::MainThread) {
    resolve(run_entry(*entry, args, app));
    return true;
  }
  WorkerPool::global().spawn(
      [entry, args = std::move(args), app = std::move(app), resolve = std::move(resolve)] {
        resolve(run_entry(*entry, args, app));
      });
  return true;
}

}  // namespace quoma
