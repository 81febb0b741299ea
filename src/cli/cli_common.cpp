/*
 * Writes the command line's output, ends its process and resolves which environment a subcommand
 * acts on, falling back from the given name or id to the current one.
 */
#include "cli/cli_common.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "manager/environment_manager.hpp"

namespace quoma {

void cli_print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void cli_error(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void cli_exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit runs no atexit handlers or static destructors and does not flush stdio, hence the two
  // flushes before it.
  _exit(code);
}

namespace {

// Lists the environments under the manager's lock; the lock is released on return.
Result<std::vector<Environment>> list_environments() {
  auto manager = EnvironmentManager::global();
  if (!manager) return std::move(manager).error();
  auto guard = (*manager)->lock();
  if (!guard) return std::move(guard).error();
  return (*guard)->get_all_environments();
}

}  // namespace

std::string get_environment_id(const std::optional<std::string>& name_or_id) {
  if (name_or_id) {
    // A listing that fails here also ends in the warning; the listing below is a fresh attempt,
    // and its failure ends the process.
    if (auto all = list_environments()) {
      for (const auto& env : *all) {
        if (env.name == *name_or_id || env.id == *name_or_id) return env.id;
      }
    }
    cli_error(fmt::format("警告: 找不到环境 '{}', 使用当前激活的环境\n", *name_or_id));
  }
  auto all = list_environments();
  if (!all) {
    cli_error(fmt::format("错误: 获取环境列表失败: {}\n", all.error().message()));
    cli_exit(1);
  }
  for (const auto& env : *all) {
    // An unset isDefault counts as false.
    if (env.isDefault.value_or(false)) return env.id;
  }
  cli_error("错误: 没有激活的环境\n");
  cli_error("请使用 'quoma env create <name>' 创建环境\n");
  cli_error("或使用 'quoma env activate <name>' 激活环境\n");
  cli_exit(1);
}


}  // namespace quoma
