#include "manager/services/server_registry.hpp"

#include <map>
#include <mutex>

#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/nginx/nginx.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/server_guard_rules.hpp"

namespace quoma::lifecycle {

namespace {

std::mutex registry_mutex;
std::map<ServiceType, ServerRegistration>& registrations() {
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
  return it->second;
}

}  // namespace quoma::lifecycle

namespace quoma {

namespace {

template <class Global>
lifecycle::PlaceFinder place_of(Global service) {
  return [service](const std::string& env, const ServiceData& record) { return service()->server_place(env, record); };
}

// What a save of a record's settings must meet: the setters' own rules.
template <class Global>
lifecycle::ChangeCheck check_of(Global service) {
  return [service](const std::string& env, const ServiceData* before, const ServiceData& after) {
    return service()->check_change(env, before, after);
  };
}

}  // namespace

void install_server_lifecycle() {
  static std::once_flag once;
  std::call_once(once, [] {
    using lifecycle::register_server;
    register_server(ServiceType::Mysql, {place_of(global_mysql_service), check_of(global_mysql_service)});
    register_server(ServiceType::Mariadb, {place_of(global_mariadb_service), check_of(global_mariadb_service)});
    register_server(ServiceType::Postgresql,
                    {place_of(global_postgresql_service), check_of(global_postgresql_service)});
    register_server(ServiceType::Mongodb, {place_of(global_mongodb_service), {}});
    register_server(ServiceType::Nginx, {place_of(global_nginx_service), {}});
    lifecycle::install_guard();
  });
}

}  // namespace quoma
