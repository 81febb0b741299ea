#include "manager/env_serv_data_manager.hpp"
#include "manager/server_guard.hpp"

#include <mutex>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "manager/builders/metadata.hpp"
#include "manager/record_files.hpp"
#include "manager/service_secrets.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

constexpr const char* kServiceFile = "service.json";

// The name of the record's data folder under its type folder.
const std::string& folder_name(const ServiceData& record) {
  return record.service_type == ServiceType::Custom ? record.id : record.version;
}

ServiceSecrets secrets_of(const std::string& env_id, const ServiceData& record) {
  return ServiceSecrets("service-data/" + env_id + "/" + std::string(to_string(record.service_type)) + "/" +
                        folder_name(record));
}

std::vector<std::string> stored_secret_keys(const fs::path& file) {
  if (!exists_on_disk(file)) return {};
  auto text = read_text_file(file);
  return text ? secret_keys_in_file(*text) : std::vector<std::string>{};
}

// One record file, password values put back; errors carry the listing's texts.
Result<ServiceData> read_record(const std::string& env_id, const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return std::move(text).error().context("读取服务配置文件失败");
  auto record = file_read(*text, std::type_identity<ServiceData>{});
  if (!record) return std::move(record).error().context("解析服务配置失败");
  if (auto keys = secret_keys_in_file(*text); !keys.empty()) secrets_of(env_id, *record).restore(keys, *record);
  return record;
}

void list_type_folder(const std::string& env_id, const fs::path& type_folder, std::vector<ServiceData>& out) {
  std::error_code ec;
  fs::directory_iterator it(type_folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const fs::path file = it->path() / kServiceFile;
    if (!exists_on_disk(file)) continue;
    auto record = read_record(env_id, file);
    if (!record) {
      log::error(log_module::kEnvServData, "读取服务配置失败: {}, 错误: {}", quoted_path(file.string()), record.error().message());
      continue;
    }
    out.push_back(std::move(*record));
  }
}

}  // namespace

Result<EnvServDataManager::Handle> EnvServDataManager::global() {
  static std::mutex creation;
  static auto* instance = new Handle();  // leaked: no destructor races a worker at exit
  std::scoped_lock lock(creation);
  if (!*instance) *instance = std::make_shared<Guarded<EnvServDataManager>>();
  return *instance;
}

std::string EnvServDataManager::service_type_to_string(ServiceType type) { return std::string(to_string(type)); }

Result<ServicePaths> EnvServDataManager::build_service_paths(const std::string& env_id,
                                                             const ServiceData& record) const {
  if (auto ok = check_folder_name(env_id, "环境 ID"); !ok) return std::move(ok).error();
  if (auto ok = check_folder_name(record.version, "版本"); !ok) return std::move(ok).error();
  if (record.service_type == ServiceType::Custom) {
    if (auto ok = check_folder_name(record.id, "服务 ID"); !ok) return std::move(ok).error();
  }
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  ServicePaths p;
  const std::string type = service_type_to_string(record.service_type);
  p.envs_folder = folders->envs;
  p.env_folder = p.envs_folder / env_id;
  p.services_folder = folders->services;
  p.install_folder = p.services_folder / type / record.version;
  p.data_folder = p.env_folder / type / folder_name(record);
  p.json_file = p.data_folder / kServiceFile;
  return p;
}

Result<std::vector<ServiceData>> EnvServDataManager::get_environment_all_service_datas(
    const std::string& env_id) const {
  if (auto ok = check_folder_name(env_id, "环境 ID"); !ok) return std::move(ok).error();
  auto folders = hooks_.folders();
  if (!folders) return std::move(folders).error();
  const fs::path env_folder = folders->envs / env_id;
  std::vector<ServiceData> list;
  if (!exists_on_disk(env_folder)) return list;
  std::error_code ec;
  fs::directory_iterator it(env_folder, ec);
  if (ec) return Error(ec.message()).context("读取环境文件夹失败");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const std::string name = it->path().filename().string();
    if (!it->is_directory(type_ec) || name.empty() || name == "environment.json" || !is_valid_utf8(name)) continue;
    list_type_folder(env_id, it->path(), list);
  }
  if (ec) return Error(ec.message()).context("读取目录项失败");
  sort_for_listing(list);
  return list;
}

Result<ServiceDataResult> EnvServDataManager::save_service_data(const std::string& env_id,
                                                                const ServiceData& record) const {
  auto paths = build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  auto split = split_passwords(record);
  std::vector<std::string> kept;
  for (const auto& entry : split.passwords) kept.push_back(entry.first);
  // A record the listing could not read back would vanish from it: refuse it unwritten.
  const std::string text = service_file_text(split.stripped, kept);
  if (auto back = file_read(text, std::type_identity<ServiceData>{}); !back) {
    return Error("元数据无法保存: " + back.error().message());
  }
  // Moving a record's data or configuration under its running server would orphan it.
  ServerHold hold;
  if (auto stored = read_text_file(paths->json_file)) {
    if (auto before = file_read(*stored, std::type_identity<ServiceData>{}); before && moves_server_files(*before, record)) {
      auto held = hold_stopped_record(env_id, *before);
      if (!held) return ServiceDataResult{false, held.error().message(), nullptr};
      hold = std::move(*held);
    }
  }
  if (auto ok = create_folder(paths->data_folder); !ok) return std::move(ok).error().context("创建服务数据文件夹失败");
  auto previous = stored_secret_keys(paths->json_file);
  if (auto ok = secrets_of(env_id, record).sync(split.passwords, previous); !ok) return std::move(ok).error();
  if (auto ok = replace_file(paths->json_file, text); !ok) {
    return std::move(ok).error().context("写入服务配置文件失败");
  }
  log::info(log_module::kEnvServData, "服务数据已保存: {} {} ({})", record.name, record.version, record.id);
  return ServiceDataResult{true, "服务保存成功", nullptr};
}

Result<ServiceDataResult> EnvServDataManager::delete_service_data(const std::string& env_id,
                                                                  const ServiceData& record) const {
  auto paths = build_service_paths(env_id, record);
  if (!paths) return std::move(paths).error();
  // The record's server must be stopped first; its lock is held until the folder is gone.
  auto hold = hold_stopped_record(env_id, record);
  if (!hold) return ServiceDataResult{false, hold.error().message(), nullptr};
  // The stored passwords go first: a record whose items could not be removed stays, so
  // that deleting it again can still find them.
  if (auto ok = secrets_of(env_id, record).remove(stored_secret_keys(paths->json_file)); !ok) {
    return std::move(ok).error();
  }
  if (exists_on_disk(paths->data_folder)) {
    std::error_code ec;
    fs::remove_all(paths->data_folder, ec);
    if (ec) return Error(ec.message()).context("删除服务数据文件夹失败");
    log::info(log_module::kEnvServData, "服务数据文件夹已删除: {} {}", record.name, record.version);
  }
  return ServiceDataResult{true, "服务删除成功", nullptr};
}

Result<ServiceDataResult> EnvServDataManager::set_metadata(const std::string& env_id, ServiceData& record,
                                                           const std::string& key, Json value) const {
  if (env_id.empty()) return ServiceDataResult{false, "当前未选择环境，无法设置 metadata", nullptr};
  if (auto paths = build_service_paths(env_id, record); !paths) return std::move(paths).error();
  if (!record.metadata || !record.metadata->is_object()) record.metadata = Json::object();
  (*record.metadata)[key] = value;
  record.updated_at = now_rfc3339();
  auto saved = save_service_data(env_id, record);
  if (!saved || !saved->success) return saved;  // a refusal (a running server) is no success
  return ServiceDataResult{true, "已设置 metadata: " + key, Json{{"key", key}, {"value", std::move(value)}}};
}

Result<ServiceData> EnvServDataManager::create_service_data(const std::string& env_id,
                                                            const CreateServiceDataRequest& request) const {
  const std::string now = now_rfc3339();
  std::optional<std::int32_t> top;
  if (auto list = get_environment_all_service_datas(env_id)) {
    for (const auto& r : *list) {
      if (r.sort && (!top || *r.sort > *top)) top = r.sort;
    }
  }
  ServiceData record;
  record.id = request.id;
  record.name = request.name;
  record.service_type = request.type;
  record.version = request.version;
  record.status = ServiceDataStatus::Inactive;
  // Wraps like the signed 32-bit sum it is.
  record.sort = top ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*top) + 1u) : 1;
  record.created_at = now;
  record.updated_at = now;
  // Checked before the metadata builder creates the Nginx folder.
  if (auto paths = build_service_paths(env_id, record); !paths) return std::move(paths).error();
  auto metadata = MetadataBuilder(hooks_).build_default_metadata(env_id, record);
  if (!metadata) return Error("构建默认 metadata 失败: " + metadata.error().message());
  record.metadata = std::move(*metadata);
  if (auto saved = save_service_data(env_id, record); !saved) return std::move(saved).error();
  return record;
}

Status initialize_env_serv_data_manager() {
  try {
    if (EnvServDataManager::global()) {
      log::info(log_module::kEnvServData, "环境服务数据管理器初始化成功");
      return {};
    }
  } catch (...) {
  }
  log::error(log_module::kEnvServData, "环境服务数据管理器初始化失败: EnvServDataManager::global() 发生 panic");
  return Error("环境服务数据管理器初始化失败");
}

}  // namespace quoma
