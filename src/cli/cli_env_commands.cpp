// The subcommands of `env`: create, list, activate, delete.
#include <fmt/format.h>

#include "cli/cli_common.hpp"
#include "core/file_lock.hpp"
#include "core/time.hpp"
#include "manager/environment_manager.hpp"

namespace quoma {
namespace {

// The environment manager's lock, held for a whole subcommand; ends the process when
// the manager cannot be had.
Guarded<EnvironmentManager>::Guard lock_environments() {
  auto manager = EnvironmentManager::global();
  if (!manager) {
    cli_error(fmt::format("错误: 无法创建环境管理器: {}\n", manager.error().message()));
    cli_exit(1);
  }
  auto guard = (*manager)->lock();
  if (!guard) {
    cli_error(fmt::format("错误: 无法锁定环境管理器: {}\n", guard.error().message()));
    cli_exit(1);
  }
  return std::move(*guard);
}

// The store's lock, held from the listing to the last write.
FileLock store_or_exit(const EnvironmentManager& manager) {
  auto lock = manager.lock_store();
  if (!lock) {
    cli_error(fmt::format("错误: {}\n", lock.error().message()));
    cli_exit(1);
  }
  return std::move(*lock);
}

std::vector<Environment> list_or_exit(const EnvironmentManager& manager) {
  auto all = manager.get_all_environments();
  if (!all) {
    cli_error(fmt::format("错误: 获取环境列表失败: {}\n", all.error().message()));
    cli_exit(1);
  }
  return std::move(*all);
}

// An exact id first; else the one environment of that name. A name several environments
// share is refused, listing them, so that no command acts on one picked by listing order.
Environment find_or_exit(const std::vector<Environment>& all, const std::string& text) {
  for (const auto& env : all) {
    if (env.id == text) return env.clone();
  }
  std::vector<const Environment*> named;
  for (const auto& env : all) {
    if (env.name == text) named.push_back(&env);
  }
  if (named.size() == 1) return named.front()->clone();
  if (named.empty()) {
    cli_error(fmt::format("错误: 找不到环境: {}\n", text));
    cli_exit(1);
  }
  cli_error(fmt::format("错误: 有 {} 个环境名为 {}，请用 ID 指定其中之一:\n", named.size(), text));
  for (const auto* env : named) cli_error(fmt::format("  {} ({})\n", env->name, env->id));
  cli_exit(1);
}

std::string name_or_exit(const CliMatches& matches, const char* missing, const char* usage) {
  auto name = get_string_arg(matches, "name");
  if (!name) {
    cli_error(missing);
    cli_error(usage);
    cli_exit(1);
  }
  return *name;
}

void env_create(const CliMatches& matches) {
  std::string name = name_or_exit(matches, "错误: 必须指定环境名称\n", "用法: quoma env create <name>\n");
  cli_print(fmt::format("正在创建环境: {}...\n", name));
  Environment env;
  env.id = new_uuid();
  env.name = name;
  env.isDefault = false;
  env.status = EnvironmentStatus::Active;
  env.createdAt = now_rfc3339();
  env.updatedAt = now_rfc3339();
  auto guard = lock_environments();
  auto created = guard->create_environment(env);
  if (!created) {
    cli_error(fmt::format("错误: 创建环境失败: {}\n", created.error().message()));
    cli_exit(1);
  }
  if (!created->success) {
    cli_error(fmt::format("错误: {}\n", created->message));
    cli_exit(1);
  }
  cli_print(fmt::format("✓ 环境创建成功: {} (ID: {})\n", name, env.id));
}

void env_activate(const CliMatches& matches) {
  std::string text = name_or_exit(matches, "错误: 必须指定环境名称或 ID\n", "用法: quoma env activate <name>\n");
  cli_print(fmt::format("正在激活环境: {}...\n", text));
  auto guard = lock_environments();
  // Decided from the store as read under its lock; only the marks that change are written.
  auto store = store_or_exit(*guard);
  Environment target = find_or_exit(list_or_exit(*guard), text);
  auto saved = guard->make_default_held(target.id, store);
  if (!saved) {
    cli_error(fmt::format("错误: 激活环境失败: {}\n", saved.error().message()));
    cli_exit(1);
  }
  if (!saved->success) {
    cli_error(fmt::format("错误: 激活环境失败: {}\n", saved->message));
    cli_exit(1);
  }
  cli_print(fmt::format("✓ 环境激活成功: {}\n", target.name));
}

void env_delete(const CliMatches& matches) {
  std::string text = name_or_exit(matches, "错误: 必须指定环境名称或 ID\n", "用法: quoma env delete <name>\n");
  cli_print(fmt::format("正在删除环境: {}...\n", text));
  auto guard = lock_environments();
  auto store = store_or_exit(*guard);
  Environment target = find_or_exit(list_or_exit(*guard), text);
  auto deleted = guard->delete_held(target, store);
  if (!deleted) {
    cli_error(fmt::format("错误: 删除环境失败: {}\n", deleted.error().message()));
    cli_exit(1);
  }
  // A refusal (a server of the environment runs) is an answer, not an error.
  if (!deleted->success) {
    cli_error(fmt::format("错误: {}\n", deleted->message));
    cli_exit(1);
  }
  cli_print(fmt::format("✓ 环境删除成功: {}\n", target.name));
}

}  // namespace

void handle_env(const std::optional<CliMatches::Subcommand>& subcommand) {
  if (!subcommand) {
    cli_error("错误: 必须指定 env 子命令\n");
    cli_error("用法: quoma env <create|list|activate|delete>\n");
    cli_exit(1);
  }
  const auto& [name, matches] = *subcommand;
  if (name == "create") {
    env_create(*matches);
  } else if (name == "list") {
    print_environment_list();
  } else if (name == "activate") {
    env_activate(*matches);
  } else if (name == "delete") {
    env_delete(*matches);
  } else {
    cli_error(fmt::format("未知的 env 子命令: {}\n", name));
    cli_exit(1);
  }
}

}  // namespace quoma
