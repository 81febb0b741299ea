#include "cli/cli_common.hpp"

#include <openssl/rand.h>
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
    if (env.isDefault.value_or(false)) return env.id;
  }
  cli_error("错误: 没有激活的环境\n");
  cli_error("请使用 'quoma env create <name>' 创建环境\n");
  cli_error("或使用 'quoma env activate <name>' 激活环境\n");
  cli_exit(1);
}

std::string new_uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

}  // namespace quoma
