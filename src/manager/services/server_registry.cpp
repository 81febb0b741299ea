#include "manager/services/server_registry.hpp"

#include <mutex>

#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/nginx/nginx.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/server_lifecycle.hpp"

namespace quoma {

void install_server_lifecycle() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto place_of = [](auto service) {
      return [service](const std::string& env, const ServiceData& record) { return service()->server_place(env, record); };
    };
    lifecycle::register_place(ServiceType::Mysql, place_of(global_mysql_service));
    lifecycle::register_place(ServiceType::Mariadb, place_of(global_mariadb_service));
    lifecycle::register_place(ServiceType::Postgresql, place_of(global_postgresql_service));
    lifecycle::register_place(ServiceType::Mongodb, place_of(global_mongodb_service));
    lifecycle::register_place(ServiceType::Nginx, place_of(global_nginx_service));
    // What a save of a record's settings must meet: the setters' own rules.
    const auto check_of = [](auto service) {
      return [service](const std::string& env, const ServiceData* before, const ServiceData& after) {
        return service()->check_change(env, before, after);
      };
    };
    lifecycle::register_change_check(ServiceType::Mysql, check_of(global_mysql_service));
    lifecycle::register_change_check(ServiceType::Mariadb, check_of(global_mariadb_service));
    lifecycle::register_change_check(ServiceType::Postgresql, check_of(global_postgresql_service));
    lifecycle::install_guard();
  });
}

}  // namespace quoma
