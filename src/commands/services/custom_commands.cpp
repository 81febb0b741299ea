#include "commands/services/custom_commands.hpp"

#include <map>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/redact.hpp"
#include "types/record_json.hpp"

namespace quoma {

// An object of text values: the envVars arguments.
struct TextMap {
  std::map<std::string, std::string> entries;
};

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

using ShellSource = std::function<Result<ShellManager::Handle>()>;

// Makes the change built by `build` under the shell lock, as one rewrite of each profile:
// an entry that is refused leaves the profiles as they were, and the reply says why.
template <class F>
Reply with_shell(const ShellSource& source, std::string_view lock_text, std::string_view fail_text,
                 std::string message, F build) {
  auto shell = source();
  if (!shell) return Reply::reject(shell.error().message());
  auto guard = (*shell)->lock();
  if (!guard) {
    log::error(log_module::kCustomCommands, "{}", lock_text);
    return Reply::value(CommandResponse::fail(fmt::format("{}: {}", fail_text, lock_text)));
  }
  ShellManager::BlockChange change;
  build(change);
  if (auto done = (*guard)->apply(change); !done) {
    return Reply::value(CommandResponse::fail(fmt::format("{}: {}", fail_text, done.error().message())));
  }
  return Reply::value(CommandResponse::ok(std::move(message)));
}

Reply update_paths(const ShellSource& source, const Args& args) {
  const auto& old_paths = args.get<std::vector<std::string>>("oldPaths");
  const auto& paths = args.get<std::vector<std::string>>("paths");
  return with_shell(source, "获取 Shell 管理器锁失败，无法同步路径到终端配置", "更新自定义服务路径配置失败",
                    "自定义服务路径配置更新成功", [&](ShellManager::BlockChange& change) {
                      for (const auto& path : old_paths) {
                        change.delete_path(path);
                        log::debug(log_module::kCustomCommands, "已从 PATH 移除（更新 - 先删除旧）: {}", path);
                      }
                      for (const auto& path : paths) {
                        change.add_path(path);
                        log::debug(log_module::kCustomCommands, "已添加自定义路径到 PATH（更新 - 添加新）: {}", path);
                      }
                    });
}

Reply update_env_vars(const ShellSource& source, const Args& args) {
  const auto& old_vars = args.get<TextMap>("oldEnvVars").entries;
  const auto& vars = args.get<TextMap>("envVars").entries;
  return with_shell(source, "获取 Shell 管理器锁失败，无法同步环境变量到终端配置", "更新自定义服务环境变量配置失败",
                    "自定义服务环境变量配置更新成功", [&](ShellManager::BlockChange& change) {
                      for (const auto& entry : old_vars) {
                        change.delete_export(entry.first);
                        log::debug(log_module::kCustomCommands, "已移除自定义环境变量（更新 - 先删除旧）: {}", entry.first);
                      }
                      for (const auto& [key, value] : vars) {
                        change.add_export(key, value);
                        log::debug(log_module::kCustomCommands, "已设置自定义环境变量（更新 - 添加新）: {}", loggable_assignment(key, value));
                      }
                    });
}

void add_custom_commands(CommandTable& table, const ShellSource& source) {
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
  add_custom_commands(table, [] { return ShellManager::global(); });
}

void register_custom_commands_on(CommandTable& table, ShellManager::Handle shell) {
  add_custom_commands(table, [shell]() -> Result<ShellManager::Handle> { return shell; });
}

}  // namespace quoma
