/*
 * Ties the server services to the lifecycle: each registered finder passes the environment and
 * record on to its service's global object, which is fetched when the finder runs, not at
 * registration.
 */
#include "manager/services/server_finders.hpp"

#include <mutex>

#include "manager/services/mongodb/mongodb_service.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/nginx/nginx_service.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/server_lifecycle.hpp"

namespace quoma {

void install_server_lifecycle() {
  static std::once_flag once;
  // A concurrent caller waits here until the first has finished, so each one returns with the
  // finders and guard in place.
  std::call_once(once, [] {
    lifecycle::register_finder(ServiceType::Mysql, [](const std::string& env, const ServiceData& r) {
      return global_mysql_service()->running_server(env, r);
    });
    lifecycle::register_finder(ServiceType::Mariadb, [](const std::string& env, const ServiceData& r) {
      return global_mariadb_service()->running_server(env, r);
    });
    lifecycle::register_finder(ServiceType::Postgresql, [](const std::string& env, const ServiceData& r) {
      return global_postgresql_service()->running_server(env, r);
    });
    lifecycle::register_finder(ServiceType::Mongodb, [](const std::string& env, const ServiceData& r) {
      return global_mongodb_service()->running_server(env, r);
    });
    lifecycle::register_finder(ServiceType::Nginx, [](const std::string& env, const ServiceData& r) {
      return global_nginx_service()->running_server(env, r);
    });
    // The guard holds no lock for a type without a registration, so the finders come first.
    lifecycle::install_guard();
  });
}

}  // namespace quoma
