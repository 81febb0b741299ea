// The subcommands use, list, status, install, start and stop.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "cli/cli_common.hpp"
#include "core/time.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/environment_manager.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/nodejs/nodejs.hpp"

namespace quoma {
namespace {

// Serves comparisons that ignore case; tolower is undefined for negative char values, hence the
// unsigned char parameter.
std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

Result<EnvServDataManager::Handle> service_data_manager() { return EnvServDataManager::global(); }

// The stored record read again under its file's lock and saved as active: what another
// process stored since the listing stays.
Result<ServiceDataResult> activate_stored(const EnvServDataManager& manager, const std::string& env_id,
                                          const ServiceData& listed) {
  // Taken before the read and kept until the function returns, so that read and write are one
  // step. Reading first would let another process's change slip in between and be overwritten.
  auto locked = manager.lock_record(env_id, listed);
  if (!locked) return std::move(locked).error();
  auto record = manager.stored_record(env_id, listed);
  if (!record) return std::move(record).error();
  record->status = ServiceDataStatus::Active;
  record->updated_at = now_rfc3339();
  return manager.save_held(env_id, *record, *locked);
}

// Saves the version's record as active: the one stored at its place keeps its id, name and
// metadata (read again under its file's lock); `fresh` is saved only where none is.
void save_use_record(const std::string& env_id, const ServiceData& fresh) {
  // Failures in this function only warn and return: use_nodejs has already switched the version,
  // so the command still reports success.
  auto manager = service_data_manager();
  if (!manager) {
    cli_error(fmt::format("警告: 保存服务数据失败: {}\n", manager.error().message()));
    return;
  }
  auto guard = (*manager)->lock();
  if (!guard) {
    cli_error(fmt::format("警告: 保存服务数据失败: {}\n", guard.error().message()));
    return;
  }
  std::optional<ServiceData> stored;
  if (auto all = (*guard)->get_environment_all_service_datas(env_id)) {
    for (auto& r : *all) {
      // Type and version identify the record. Ids are not compared, since `fresh` carries a newly
      // made one; the first match in list order is taken.
      if (r.service_type != fresh.service_type || r.version != fresh.version) continue;
      stored = std::move(r);
      break;
    }
  }
  // `stored` only tells which record to save; its contents as listed may be old by now, so
  // activate_stored reads it again.
  Result<ServiceDataResult> saved = stored ? activate_stored(**guard, env_id, *stored)
                                           : (*guard)->save_service_data(env_id, fresh);
  if (!saved) {
    cli_error(fmt::format("警告: 保存服务数据失败: {}\n", saved.error().message()));
  } else if (!saved->success) {
    // A refusal wrote nothing: it is no saved record.
    cli_error(fmt::format("警告: 保存服务数据失败: {}\n", saved->message));
  }
}

// The services' free functions, not their objects: those would link the install road
// (downloads, archives) into the launcher, and no subcommand downloads.
void use_nodejs(const std::string& version, const std::string& env_id) {
  // Checked first, so that a version that is not installed ends the command before anything is
  // activated or recorded.
  if (!nodejs_installed(version)) {
    cli_error(fmt::format("错误: Node.js {} 未安装\n", version));
    cli_error(fmt::format("提示: 使用 'quoma install nodejs {}' 安装\n", version));
    cli_exit(1);
  }
  ServiceData record;
  record.id = new_uuid();
  record.name = fmt::format("Node.js {}", version);
  record.service_type = ServiceType::Nodejs;
  record.version = version;
  record.status = ServiceDataStatus::Inactive;
  record.created_at = now_rfc3339();
  record.updated_at = now_rfc3339();
  // Activation comes before any record is saved: if it fails, the process ends here and no record
  // is marked active for a switch that did not happen.
  if (auto ok = activate_nodejs(version); !ok) {
    cli_error(fmt::format("错误: 激活失败: {}\n", ok.error().message()));
    cli_exit(1);
  }
  record.status = ServiceDataStatus::Active;
  // The record is saved whole only when no stored one was found for the version; otherwise just
  // its type and version serve, as the search key.
  save_use_record(env_id, record);
  cli_print(fmt::format("✓ 成功激活 nodejs {}\n", version));
  // A process cannot change the environment of the shell that started it, so the new version shows
  // only in a shell that reads its profile again.
  cli_print("请重新打开终端或运行 'source ~/.zshrc' 使更改生效\n");
}

}  // namespace

void print_environment_list() {
  cli_print("环境列表:\n");
  auto manager = EnvironmentManager::global();
  if (!manager) {
    cli_error(fmt::format("错误: 获取环境列表失败: {}\n", manager.error().message()));
    cli_exit(1);
  }
  auto guard = (*manager)->lock();
  if (!guard) {
    cli_error(fmt::format("错误: 获取环境列表失败: {}\n", guard.error().message()));
    cli_exit(1);
  }
  auto all = (*guard)->get_all_environments();
  if (!all) {
    cli_error(fmt::format("错误: 获取环境列表失败: {}\n", all.error().message()));
    cli_exit(1);
  }
  if (all->empty()) cli_print("  (无环境)\n");
  for (const auto& env : *all) {
    // Every environment with isDefault true gets the mark, whereas get_environment_id picks the
    // first of them; an unset value counts as false.
    cli_print(fmt::format("{}{} ({})\n", env.isDefault.value_or(false) ? "* " : "  ", env.name, env.id));
  }
}

namespace {

void list_versions(const std::optional<std::string>& service) {
  if (!service) {
    cli_error("错误: 必须指定服务类型\n");
    cli_error("用法: quoma list versions --service <service>\n");
    cli_exit(1);
  }
  cli_print(fmt::format("可用的 {} 版本:\n", *service));
  // Compared exactly, so `NodeJS` is refused here, while the filter of handle_status ignores case.
  if (*service == "nodejs") {
    for (const auto& v : NodejsService::get_available_versions()) {
      // A version without the LTS or installed mark gets an empty text in its place; the installed
      // state is looked up for each version as it is printed.
      cli_print(fmt::format("  {} {} {} {}\n", v.version, v.date, v.lts ? "[LTS]" : "",
                            nodejs_installed(v.version) ? "✓ 已安装" : ""));
    }
  } else if (*service == "mongodb") {
    for (const auto& v : MongodbService::get_available_versions()) {
      cli_print(fmt::format("  {} {} {}\n", v.version, v.date, mongodb_installed(v.version) ? "✓ 已安装" : ""));
    }
  } else {
    cli_error(fmt::format("错误: 不支持的服务类型: {}\n", *service));
    cli_exit(1);
  }
}

}  // namespace

void handle_use(const CliMatches& matches) {
  auto service = get_string_arg(matches, "service");
  auto version = get_string_arg(matches, "version");
  if (!service || !version) {
    cli_error("错误: 必须指定服务类型和版本\n");
    cli_error("用法: quoma use <service> <version> [--env <environment>]\n");
    cli_exit(1);
  }
  // Settled before the service name is looked at: with no usable environment the process ends
  // here, even for a service that would be refused below.
  std::string env_id = get_environment_id(get_string_arg(matches, "environment"));
  cli_print(fmt::format("正在激活 {} 版本 {} (环境: {})...\n", *service, *version, env_id));
  if (*service == "nodejs") {
    // Ends the process itself on failure, so a return from it means that the version was switched.
    use_nodejs(*version, env_id);
  } else if (*service == "mongodb" || *service == "mysql" || *service == "redis") {
    cli_error(fmt::format("提示: {} 服务暂不支持 CLI 激活\n", *service));
    cli_error("请使用 GUI 界面进行配置\n");
    cli_exit(1);
  } else {
    cli_error(fmt::format("错误: 不支持的服务类型: {}\n", *service));
    cli_error("支持的服务: nodejs, mongodb, mysql, redis\n");
    cli_exit(1);
  }
}

void handle_list(const CliMatches& matches) {
  auto target = get_string_arg(matches, "target");
  // `target` is an optional: an absent one equals none of these texts and falls through to the
  // usage message, as an unknown one does.
  if (target == "services") {
    cli_print("支持的服务类型:\n");
    cli_print("  nodejs   - Node.js 运行时\n");
    cli_print("  mongodb  - MongoDB 数据库\n");
    cli_print("  mysql    - MySQL 数据库\n");
    cli_print("  redis    - Redis 缓存\n");
  } else if (target == "envs") {
    print_environment_list();
  } else if (target == "versions") {
    list_versions(get_string_arg(matches, "service"));
  } else {
    cli_error("错误: 必须指定列表目标\n");
    cli_error("用法: quoma list <versions|envs|services>\n");
    cli_exit(1);
  }
}

void handle_status(const CliMatches& matches) {
  auto filter = get_string_arg(matches, "service");
  std::string env_id = get_environment_id(get_string_arg(matches, "environment"));
  cli_print(filter ? fmt::format("{} 服务状态 (环境: {}):\n", *filter, env_id)
                   : fmt::format("所有服务状态 (环境: {}):\n", env_id));
  auto manager = service_data_manager();
  if (!manager) {
    cli_error(fmt::format("错误: 获取服务数据失败: {}\n", manager.error().message()));
    cli_exit(1);
  }
  auto guard = (*manager)->lock();
  if (!guard) {
    cli_error(fmt::format("错误: 获取服务数据失败: {}\n", guard.error().message()));
    cli_exit(1);
  }
  auto records = (*guard)->get_environment_all_service_datas(env_id);
  if (!records) {
    cli_error(fmt::format("错误: 获取服务数据失败: {}\n", records.error().message()));
    cli_exit(1);
  }
  // Speaks of the environment's records before filtering; a filter that matches none of them
  // prints the heading alone.
  if (records->empty()) cli_print("  (无服务数据)\n");
  for (const auto& record : *records) {
    std::string_view type = debug_name(record.service_type);
    // Both sides are lowered, as the type's name comes from debug_name and the filter is whatever
    // the user typed.
    if (filter && lowercase(type) != lowercase(*filter)) continue;
    // Two states are shown: any status other than Active prints as Inactive.
    bool active = record.status == ServiceDataStatus::Active;
    cli_print(fmt::format("  {} {} - {} ({})\n", active ? "✓ Active" : "○ Inactive", type, record.version,
                          record.name));
  }
}

void handle_install(const CliMatches& matches) {
  auto service = get_string_arg(matches, "service");
  auto version = get_string_arg(matches, "version");
  if (!service || !version) {
    cli_error("错误: 必须指定服务类型和版本\n");
    cli_error("用法: quoma install <service> <version>\n");
    cli_exit(1);
  }
  cli_print(fmt::format("正在下载并安装 {} {}...\n", *service, *version));
  cli_error("提示: CLI 安装功能需要异步支持\n");
  cli_error("请使用 GUI 界面进行安装，或等待后续版本支持\n");
  cli_exit(1);
}

namespace {

// `verb` goes into the messages and `usage_word` is the subcommand as typed, such as "启动" and
// "start". Each path ends in cli_exit, which lets handle_start and handle_stop be [[noreturn]].
[[noreturn]] void start_or_stop(const CliMatches& matches, std::string_view verb, std::string_view usage_word) {
  auto service = get_string_arg(matches, "service");
  if (!service) {
    cli_error("错误: 必须指定服务类型\n");
    cli_error(fmt::format("用法: quoma {} <service> [--env <environment>]\n", usage_word));
    cli_exit(1);
  }
  std::string env_id = get_environment_id(get_string_arg(matches, "environment"));
  cli_print(fmt::format("正在{} {} 服务 (环境: {})...\n", verb, *service, env_id));
  cli_error(fmt::format("提示: 服务{}功能需要访问管理器状态\n", verb));
  cli_error("请使用 GUI 界面进行操作\n");
  cli_exit(1);
}

}  // namespace

void handle_start(const CliMatches& matches) { start_or_stop(matches, "启动", "start"); }
void handle_stop(const CliMatches& matches) { start_or_stop(matches, "停止", "stop"); }

}  // namespace quoma
