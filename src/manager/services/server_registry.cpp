/*
 * Maps each registered server type to callables that locate a record's server, check a change of
 * its settings and list the folders it uses. One startup call fills the map for five types; later
 * lookups copy an entry out under the mutex and run it after the lock is gone. The callables for
 * places, checks and folders work from the environment id and record passed to them, so an entry
 * holds no record state. A folder list comes back empty when the settings behind it cannot be
 * resolved.
 */
#include "manager/services/server_registry.hpp"

#include <map>
#include <mutex>

#include "manager/services/mongodb/mongod_conf.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/nginx/nginx.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/server_guard_rules.hpp"

namespace quoma::lifecycle {

namespace {

std::mutex registry_mutex;
std::map<ServiceType, ServerRegistration>& registrations() {
  // Takes no lock itself, so callers hold registry_mutex for as long as they use the reference.
  // The map is never destroyed, so a lookup late in process exit still finds it intact.
  static auto* all = new std::map<ServiceType, ServerRegistration>();  // leaked on purpose
  return *all;
}

}  // namespace

void register_server(ServiceType type, ServerRegistration registration) {
  std::lock_guard lock(registry_mutex);
  registrations()[type] = std::move(registration);
}

std::optional<ServerRegistration> registration_of(ServiceType type) {
  std::lock_guard lock(registry_mutex);
  auto it = registrations().find(type);
  if (it == registrations().end()) return std::nullopt;
  // The copy is made before the lock guard is released, so a replacement by another thread cannot
  // change what the caller got.
  return it->second;
}

}  // namespace quoma::lifecycle

namespace quoma {

namespace {

template <class Global>
lifecycle::PlaceFinder place_of(Global service) {
  // Captures the accessor, not the service: registering calls nothing, and the service is fetched
  // each time the finder runs.
  return [service](const std::string& env, const ServiceData& record) { return service()->server_place(env, record); };
}

// What a save of a record's settings must meet: the setters' own rules.
template <class Global>
lifecycle::ChangeCheck check_of(Global service) {
  return [service](const std::string& env, const ServiceData* before, const ServiceData& after) {
    return service()->check_change(env, before, after);
  };
}

// Null for a missing, non-string or empty entry. Otherwise the pointer refers into the JSON value
// itself, so it must be used before that value changes or goes away.
const std::string* metadata_text(const ServiceData& record, const char* key) {
  const Json* v = metadata_entry(record, key);
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return nullptr;
  return &v->get_ref<const std::string&>();
}

template <class Global>
lifecycle::FolderFinder mysql_folders(Global service) {
  return [service](const std::string& env, const ServiceData& record) -> std::vector<lifecycle::RecordFolder> {
    auto e = service()->effective(env, record);
    if (!e) return {};
    return {{"数据目录", e->data}, {"日志目录", e->logs}};
  };
}

lifecycle::FolderFinder postgresql_folders() {
  return [](const std::string& env, const ServiceData& record) -> std::vector<lifecycle::RecordFolder> {
    auto p = global_postgresql_service()->places(env, record);
    if (!p) return {};
    return {{"数据目录", p->data}};
  };
}

// A configuration file the record names; its default is the record's (or the install's).
lifecycle::FolderFinder config_file(const char* key) {
  // The key is captured as a bare pointer and must outlive the finder, as a string literal does. A
  // relative path such as "conf/a.conf" yields no entry.
  return [key](const std::string&, const ServiceData& record) -> std::vector<lifecycle::RecordFolder> {
    const std::string* conf = metadata_text(record, key);
    if (conf == nullptr || !std::filesystem::path(*conf).is_absolute()) return {};
    return {{"配置文件", *conf, true}};
  };
}

// MongoDB's configuration file and the folders it names: a dbPath edited by hand to
// another record's folder is that record's.
lifecycle::FolderFinder mongodb_folders() {
  return [](const std::string& env, const ServiceData& record) -> std::vector<lifecycle::RecordFolder> {
    auto out = config_file("MONGODB_CONFIG")(env, record);
    if (out.empty()) return out;
    // A copy, because the push_back calls below may reallocate the vector and leave a reference to
    // its first element dangling.
    const std::filesystem::path conf = out.front().path;
    if (auto db = config_db_path(conf); db && db->is_absolute()) out.push_back({"数据目录", *db});
    // The log path names a file, so its parent is listed: "/data/log/m.log" gives "/data/log".
    if (auto log = config_log_path(conf); log && log->is_absolute()) out.push_back({"日志目录", log->parent_path()});
    return out;
  };
}

}  // namespace

void install_server_lifecycle() {
  static std::once_flag once;
  // Concurrent callers wait here until the first one finishes, so every return finds the types
  // registered. If the body throws, the next call runs it again.
  std::call_once(once, [] {
    using lifecycle::register_server;
    register_server(ServiceType::Mysql, {place_of(global_mysql_service), check_of(global_mysql_service),
                                         mysql_folders(global_mysql_service)});
    register_server(ServiceType::Mariadb, {place_of(global_mariadb_service), check_of(global_mariadb_service),
                                           mysql_folders(global_mariadb_service)});
    register_server(ServiceType::Postgresql, {place_of(global_postgresql_service),
                                              check_of(global_postgresql_service), postgresql_folders()});
    // The empty braces leave check_change an empty std::function, which throws if called, so users
    // of a registration test it first.
    register_server(ServiceType::Mongodb, {place_of(global_mongodb_service), {}, mongodb_folders()});
    register_server(ServiceType::Nginx, {place_of(global_nginx_service), {}, config_file("NGINX_CONF")});
    lifecycle::install_guard();
  });
}

}  // namespace quoma
