/*
 * Takes the custom service page's edited path list or variable map and stores it in the given
 * service record. Both commands convert their argument to JSON and meet in update, which runs
 * EnvServDataManager::update_custom_lines under the manager's lock. A refused or failed change is
 * logged and resolves the call with success false, while a manager or lock that cannot be had
 * rejects it.
 */
#include "commands/services/custom_commands.hpp"

#include <map>

#include <fmt/format.h>

#include "commands/locked_manager.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/redact.hpp"
#include "types/record_json.hpp"

namespace quoma {

// An object of text values: the envVars arguments.
struct TextMap {
  // Ordered by key, so the variables are logged and added to the JSON object in the same order on
  // each call.
  std::map<std::string, std::string> entries;
};

// Reads the whole map or nothing: {"A": "1", "B": 2} fails at B because 2 is not a string, and the
// entry already read for A is dropped with it.
Result<TextMap> page_read(const Json& value, std::type_identity<TextMap>) {
  auto map = serde::read_map(value);
  if (!map) return std::move(map).error();
  TextMap out;
  for (const auto& [key, item] : map->items()) {
    auto text = serde::read_string(item);
    if (!text) return std::move(text).error();
    out.entries.emplace(key, std::move(*text));
  }
  return out;
}

namespace {

using ManagerSource = GuardedSource<EnvServDataManager>;

// Common path of both commands: key names the record's list to replace, and value is its complete
// new content.
Reply update(const ManagerSource& source, const Args& args, const std::string& key, Json value,
             std::string_view fail_text, std::string message) {
  return with_locked(source, [&](EnvServDataManager& m) {
    auto done = m.update_custom_lines(args.environment_id(), args.get<ServiceData>("serviceData"), key, std::move(value));
    // A change can fail in two ways, by an error or by a result whose success is false. Both are
    // folded into one text, so the log line and the reply give the same reason.
    std::string why = done ? done->message : done.error().message();
    if (!done || !done->success) {
      log::error(log_module::kCustomCommands, "{}: {}", fail_text, why);
      return Reply::value(CommandResponse::fail(fmt::format("{}: {}", fail_text, why)));
    }
    return Reply::value(CommandResponse::ok(std::move(message)));
  });
}

Reply update_paths(const ManagerSource& source, const Args& args) {
  const auto& paths = args.get<std::vector<std::string>>("paths");
  // Only the number of paths is logged, not the paths themselves.
  log::debug(log_module::kCustomCommands, "更新自定义路径: {} 项", paths.size());
  return update(source, args, "paths", Json(paths), "更新自定义服务路径配置失败", "自定义服务路径配置更新成功");
}

Reply update_env_vars(const ManagerSource& source, const Args& args) {
  const auto& vars = args.get<TextMap>("envVars").entries;
  // Starts as an object and not as null, so an empty map is stored as {}, which clears the
  // variables.
  Json object = Json::object();
  for (const auto& [key, value] : vars) {
    object[key] = value;
    // The value goes through loggable_assignment and must not be logged directly, since a variable
    // may hold a secret.
    log::debug(log_module::kCustomCommands, "设置自定义环境变量（更新）: {}", loggable_assignment(key, value));
  }
  return update(source, args, "envVars", std::move(object), "更新自定义服务环境变量配置失败",
                "自定义服务环境变量配置更新成功");
}

void add_custom_commands(CommandTable& table, const ManagerSource& source) {
  // Builds a fresh list on each call, because both argument lists are extended and then moved into
  // the table.
  const auto env_and_record = [] {
    return std::vector<ArgSpec>{arg<std::string>("environmentId"), arg<ServiceData>("serviceData")};
  };
  auto path_args = env_and_record();
  path_args.push_back(arg<std::vector<std::string>>("oldPaths"));
  path_args.push_back(arg<std::vector<std::string>>("paths"));
  auto var_args = env_and_record();
  var_args.push_back(arg<TextMap>("oldEnvVars"));
  var_args.push_back(arg<TextMap>("envVars"));
  table.add({"update_custom_service_paths", CommandMode::Task, std::move(path_args),
             [source](const CallContext&, const Args& args) { return update_paths(source, args); }});
  table.add({"update_custom_service_env_vars", CommandMode::Task, std::move(var_args),
             [source](const CallContext&, const Args& args) { return update_env_vars(source, args); }});
}

}  // namespace

void register_custom_commands(CommandTable& table) {
  // The global manager is asked for when a command runs, so a failure to create it rejects that
  // call and does not disturb registration.
  add_custom_commands(table, [] { return EnvServDataManager::global(); });
}

void register_custom_commands_on(CommandTable& table, EnvServDataManager::Handle manager) {
  add_custom_commands(table, [manager]() -> Result<EnvServDataManager::Handle> { return manager; });
}

}  // namespace quoma
