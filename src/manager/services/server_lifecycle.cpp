#include "manager/services/server_lifecycle.hpp"

#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "manager/record_files.hpp"
#include "manager/server_guard.hpp"
#include "manager/services/service_neighbours.hpp"
#include "types/record_json.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLockName = "server";  // server.lock
constexpr const char* kRecordFile = "service.json";
constexpr const char* kMarker = ".initialising";

std::mutex finders_mutex;
std::map<ServiceType, ServerFinder>& finders() {
  static auto* all = new std::map<ServiceType, ServerFinder>();  // leaked on purpose
  return *all;
}

std::optional<ServerFinder> finder_of(ServiceType type) {
  std::lock_guard lock(finders_mutex);
  auto it = finders().find(type);
  if (it == finders().end()) return std::nullopt;
  return it->second;
}

std::string display(ServiceType type) {
  switch (type) {
    case ServiceType::Mysql: return "MySQL";
    case ServiceType::Mariadb: return "MariaDB";
    case ServiceType::Postgresql: return "PostgreSQL";
    case ServiceType::Mongodb: return "MongoDB";
    case ServiceType::Nginx: return "Nginx";
    default: return std::string(to_string(type));
  }
}

std::string server_name(const std::string& env_id, const ServiceData& record) {
  return fmt::format("{} {} (环境 {})", display(record.service_type), record.version, env_id);
}

Error running_error(const RunningServer& server) {
  return Error(fmt::format("{} 正在运行 (pid {})，请先停止该服务", server.name, server.pid));
}

// The records stored below `folder` (envs/{env}/{type}/{version}/service.json), in
// environments `envs` (all when empty), of `type` and `version` when given.
struct StoredRecord {
  std::string env_id;
  ServiceData record;
};
std::vector<StoredRecord> stored_records(const fs::path& envs, const std::string& only_env,
                                         std::optional<ServiceType> only_type, const std::string& only_version) {
  std::vector<StoredRecord> out;
  std::error_code ec;
  for (fs::directory_iterator env(envs, ec), end; !ec && env != end; env.increment(ec)) {
    const std::string env_id = env->path().filename().string();
    if (!only_env.empty() && env_id != only_env) continue;
    std::error_code type_ec;
    for (fs::directory_iterator type(env->path(), type_ec); !type_ec && type != end; type.increment(type_ec)) {
      auto kind = service_type_from_string(type->path().filename().string());
      if (!kind || !finder_of(*kind) || (only_type && *kind != *only_type)) continue;
      std::error_code version_ec;
      for (fs::directory_iterator v(type->path(), version_ec); !version_ec && v != end; v.increment(version_ec)) {
        std::error_code kind_ec;
        if (!v->is_directory(kind_ec)) continue;
        if (!only_version.empty() && v->path().filename() != only_version) continue;
        // A folder whose record file is gone or unreadable may still have a server: it is
        // looked for with the folder's type and version alone.
        ServiceData bare;
        bare.service_type = *kind;
        bare.version = v->path().filename().string();
        auto text = read_text_file(v->path() / kRecordFile);
        auto record = text ? file_read(*text, std::type_identity<ServiceData>{}) : Result<ServiceData>(Error(""));
        out.push_back({env_id, record ? std::move(*record) : std::move(bare)});
      }
    }
  }
  return out;
}

// The locks of several records, all held while none of their servers runs.
Result<ServerHold> hold_all(const std::vector<StoredRecord>& records) {
  auto held = std::make_shared<std::vector<ServerHold>>();
  for (const auto& r : records) {
    auto hold = hold_stopped(r.env_id, r.record);
    if (!hold) return std::move(hold).error();
    held->push_back(std::move(*hold));
  }
  return ServerHold(held);
}

Result<fs::path> envs_folder() { return service_neighbours().envs_folder(); }

}  // namespace

Result<fs::path> record_folder(const std::string& env_id, ServiceType type, const std::string& version) {
  if (auto st = check_folder_name(env_id, "环境 ID"); !st) return std::move(st).error();
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto envs = envs_folder();
  if (!envs) return std::move(envs).error();
  return *envs / env_id / std::string(to_string(type)) / version;
}

Result<FileLock> lock_record(const fs::path& folder, std::chrono::milliseconds wait) {
  if (auto st = create_folder(folder); !st) return std::move(st).error();
  return FileLock::acquire(folder / kLockName, wait);
}

Result<FileLock> lock_record(const std::string& env_id, const ServiceData& record, std::chrono::milliseconds wait) {
  auto folder = record_folder(env_id, record.service_type, record.version);
  if (!folder) return std::move(folder).error();
  return lock_record(*folder, wait);
}

void register_finder(ServiceType type, ServerFinder finder) {
  std::lock_guard lock(finders_mutex);
  finders()[type] = std::move(finder);
}

Result<std::optional<RunningServer>> running_server(const std::string& env_id, const ServiceData& record) {
  auto finder = finder_of(record.service_type);
  if (!finder) return std::optional<RunningServer>();
  auto pid = (*finder)(env_id, record);
  if (!pid) return std::move(pid).error();
  if (!*pid) return std::optional<RunningServer>();
  return std::optional(RunningServer{**pid, server_name(env_id, record)});
}

std::vector<RunningServer> running_servers_under(const fs::path& envs) {
  std::vector<RunningServer> out;
  for (const auto& r : stored_records(envs, "", std::nullopt, "")) {
    auto found = running_server(r.env_id, r.record);
    if (found && *found) out.push_back(std::move(**found));
  }
  return out;
}

Result<ServerHold> hold_stopped(const std::string& env_id, const ServiceData& record, std::chrono::milliseconds wait) {
  if (!finder_of(record.service_type)) return ServerHold();
  auto folder = record_folder(env_id, record.service_type, record.version);
  if (!folder) return std::move(folder).error();
  // A record without a folder has never run and has nothing to lock.
  if (!path_exists(*folder)) return ServerHold();
  auto lock = lock_record(*folder, wait);
  if (!lock) return Error(fmt::format("{} 正在启动、停止或初始化，请稍后再试", server_name(env_id, record)));
  auto found = running_server(env_id, record);
  if (!found) return std::move(found).error();
  if (*found) return running_error(**found);
  return ServerHold(std::make_shared<FileLock>(std::move(*lock)));
}

void install_guard() {
  ServerGuard guard;
  guard.hold_record = [](const std::string& env_id, const ServiceData& record) { return hold_stopped(env_id, record); };
  guard.hold_version = [](ServiceType type, const std::string& version) -> Result<ServerHold> {
    if (!finder_of(type)) return ServerHold();
    auto envs = envs_folder();
    if (!envs) return std::move(envs).error();
    return hold_all(stored_records(*envs, "", type, version));
  };
  guard.hold_environment = [](const std::string& env_id) -> Result<ServerHold> {
    auto envs = envs_folder();
    if (!envs) return std::move(envs).error();
    return hold_all(stored_records(*envs, env_id, std::nullopt, ""));
  };
  install_server_guard(std::move(guard));
}

run_control::StopOptions stop_options(ServiceType type) {
  switch (type) {
    // Fast shutdown, then immediate shutdown (the postmaster ends its children), then SIGKILL.
    case ServiceType::Postgresql: return {SIGINT, 120s, SIGQUIT, 15s};
    case ServiceType::Nginx: return {SIGTERM, 30s, std::nullopt, 0s};
    default: return {SIGTERM, 120s, std::nullopt, 0s};
  }
}

std::string stop_note(run_control::StopResult result) {
  return result == run_control::StopResult::Killed ? " (服务器没有按时退出，已强制结束)" : "";
}

fs::path init_marker(const fs::path& folder) { return folder / kMarker; }

Status begin_initialisation(const fs::path& folder) {
  if (auto st = create_folder(folder); !st) return st;
  return replace_file(init_marker(folder), "");
}

Status end_initialisation(const fs::path& folder) {
  std::error_code ec;
  fs::remove(init_marker(folder), ec);
  if (ec) return Error(fmt::format("删除初始化标记失败 {}: {}", quoted_path(init_marker(folder).string()), ec.message()));
  return {};
}

bool half_initialised(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(init_marker(folder), ec));
}

void end_strays(const fs::path& folder) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder, ec);
  auto services = service_neighbours().services_folder();
  if (ec || !services) return;
  const fs::path programs = fs::weakly_canonical(*services, ec);
  auto under = [](const fs::path& top, const fs::path& p) {
    return std::mismatch(top.begin(), top.end(), p.begin(), p.end()).first == top.end();
  };
  for (pid_t pid : run_control::own_processes()) {
    // Only programs of an installed version: never a shell that merely works there.
    std::error_code link_ec;
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", link_ec);
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", link_ec);
    if (link_ec || !under(root, cwd) || !under(programs, exe)) continue;
    log::warn(log_module::kRunControl, "结束上次未完成的初始化留下的进程 {}", pid);
    ::kill(pid, SIGKILL);
    run_control::wait_for_exit(pid, 10s);
  }
}

Status empty_but_record(const fs::path& folder) {
  // A killed initialisation's helpers (a bootstrap server under an install script) may
  // still write here; the record's lock is held and its server is stopped.
  end_strays(folder);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_path(folder.string()), ec.message()));
  std::vector<fs::path> doomed;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    // The marker goes last: a run killed half-way leaves the folder still half-done.
    if (name != kRecordFile && name != std::string(kLockName) + ".lock" && name != kMarker) doomed.push_back(it->path());
  }
  for (const auto& entry : doomed) {
    std::error_code gone;
    // remove_all removes a link itself, never what it points to.
    fs::remove_all(entry, gone);
    if (gone) return Error(fmt::format("删除失败 {}: {}", quoted_path(entry.string()), gone.message()));
  }
  std::error_code gone;
  fs::remove(init_marker(folder), gone);
  return {};
}

}  // namespace quoma::lifecycle
