// PostgreSQL's settings: the data folder (PGDATA) and the port (PGPORT) kept in the
// record's metadata, read by the run control at each start, checked and stored under the
// record's lock.
#include <functional>
#include <limits>

#include "core/path_within.hpp"
#include "manager/services/folder_rules.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/server_guard.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/root_needs.hpp"
#include "manager/services/service_neighbours.hpp"
#include "manager/services/setting_values.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataKey = "PGDATA";
constexpr const char* kPortKey = "PGPORT";
constexpr std::int64_t kDefaultPort = 5432;

// What the server will need of the data folder's path (no line break, a length initdb and
// the server can take): refused when it is set, as MySQL's setting is, not at the next start.
Status check_path_needs(const PostgresqlPlaces& p) {
  std::error_code ec;
  const bool cluster = fs::exists(p.data / "PG_VERSION", ec);
  auto paths = root_needs::server_paths(ServiceType::Postgresql, root_needs::current_root(), p.install, p.record);
  paths.data = p.data;
  return root_limits::check(ServiceType::Postgresql, paths,
                            cluster ? root_limits::Use::Run : root_limits::Use::Initialise);
}

}  // namespace

std::optional<std::string> postgresql_data_path(const ServiceData& record) {
  const Json* v = metadata_entry(record, kDataKey);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> postgresql_port(const ServiceData& record) {
  const Json* v = metadata_entry(record, kPortKey);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

ServiceDataResult PostgresqlService::get_config(const ServiceData& record) {
  Json data = Json::object();
  data["dataPath"] = postgresql_data_path(record).value_or("");
  data["port"] = postgresql_port(record).value_or(kDefaultPort);
  return {true, "获取配置成功", std::move(data)};
}

Status PostgresqlService::check_change(const std::string& env_id, const ServiceData* before,
                                       const ServiceData& after) const {
  const auto changed = [&](const char* key) {
    const Json* a = before ? metadata_entry(*before, key) : nullptr;
    const Json* b = metadata_entry(after, key);
    return b != nullptr && (a == nullptr || *a != *b);
  };
  if (changed(kPortKey)) {
    auto port = postgresql_port(after);
    if (!port) return Error("端口无效: " + metadata_entry(after, kPortKey)->dump() + "，应为 1-65535 的数字");
    if (auto st = check_port_number(*port); !st) return st;
  }
  if (!changed(kDataKey)) return {};
  auto p = places(env_id, after);
  if (!p) return {};  // no folder of its own: the save says why
  // Where the record's database is now: a folder of it (or one inside the record's folder)
  // that initdb made is the record's own, whatever it holds.
  fs::path current = p->record / "data";
  if (before)
    if (auto was = postgresql_data_path(*before)) current = *was;
  if (p->data == p->record / "data") return {};
  std::error_code ec;
  const bool cluster = fs::exists(p->data / "PG_VERSION", ec);
  if (auto st = check_path_needs(*p); !st) return st;
  const bool same = path_within(p->data, current) && path_within(current, p->data);
  const bool ours = cluster && (same || path_within(p->data, p->record));
  return lifecycle::check_folder_choice("数据目录", p->data, p->record, ours);
}

namespace {

// Stores one setting into the record as stored, under the record's lock across the check
// and the write (a setting during a start waits for it and answers from the state after
// it), once `check` has passed the record with the value. A change of PGDATA is written
// under the guard's hold of that same lock, which refuses it while the server runs: the
// lock is let go first, since this process cannot take it twice.
Result<ServiceDataResult> store_setting(const std::string& env_id, const ServiceData& caller, const std::string& key,
                                        const Json& value, const std::function<Status(const ServiceData&)>& check,
                                        const std::string& message, Json data) {
  std::optional<lifecycle::LockedRecord> held;
  // No environment chosen: the store answers why.
  if (!env_id.empty()) {
    auto locked = lifecycle::lock_stored(env_id, caller, ServiceType::Postgresql);
    if (!locked) return std::move(locked).error();
    held = std::move(*locked);
  }
  ServiceData after = held ? held->record : caller;
  if (!after.metadata || !after.metadata->is_object()) after.metadata = Json::object();
  (*after.metadata)[key] = value;
  if (check)
    if (Status st = check(after); !st) return std::move(st).error();
  if (held && moves_server_files(held->record, after)) held.reset();
  if (Status st = service_neighbours().set_metadata(env_id, after, key, value); !st) return std::move(st).error();
  return ServiceDataResult{true, message, std::move(data)};
}

}  // namespace

Result<ServiceDataResult> PostgresqlService::set_data_path(const std::string& env_id, const ServiceData& record,
                                                           const std::string& path) const {
  const auto check = [&](const ServiceData& after) -> Status {
    auto p = places(env_id, after);
    if (!p || p->data == p->record / "data") return {};  // the save says why; the default is checked at the start
    return check_path_needs(*p);
  };
  return store_setting(env_id, record, kDataKey, Json(path), check, "设置 PostgreSQL 数据目录成功", Json{{"dataPath", path}});
}

Result<ServiceDataResult> PostgresqlService::set_port(const std::string& env_id, const ServiceData& record,
                                                      std::int64_t port) const {
  return store_setting(env_id, record, kPortKey, Json(port), [port](const ServiceData&) { return check_port_number(port); },
                       "设置 PostgreSQL 端口成功", Json{{"port", port}});
}

}  // namespace quoma
