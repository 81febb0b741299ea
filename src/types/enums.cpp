/*
 * Converts the enumerations to and from text through tables in which an enumerator's numeric value
 * is its position. Writing indexes the table; reading scans it and casts the position back. Both
 * directions therefore depend on the tables keeping the order of the enum declarations, and the
 * JSON writers build on to_string.
 */
#include "types/enums.hpp"

#include "types/enum_names.hpp"

namespace quoma {

namespace {

// The position found becomes the enumerator: "mysql" is at index 2, which is ServiceType::Mysql.
// This needs enumerators numbered from 0 without gaps. "MySQL" matches nothing, since the
// comparison is exact.
template <class E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// Same order as ServiceType, but spelled apart from the JSON strings: index 9 is "SSL" here and
// "ssl" there.
constexpr std::array<std::string_view, 10> kServiceTypeDebug = {
    "Mongodb", "Mariadb", "Mysql",  "Postgresql", "Nginx",
    "Nodejs",  "Python",  "Custom", "Host",       "SSL"};
constexpr std::array<std::string_view, 2> kStatusDebug = {"Active", "Inactive"};

}  // namespace

const std::array<ServiceType, 10>& all_service_types() {
  // Static storage keeps the returned reference valid for the whole run. A new kind must be added
  // here as well as to both name tables.
  static constexpr std::array<ServiceType, 10> kAll = {
      ServiceType::Mongodb, ServiceType::Mariadb, ServiceType::Mysql,  ServiceType::Postgresql,
      ServiceType::Nginx,   ServiceType::Nodejs,  ServiceType::Python, ServiceType::Custom,
      ServiceType::Host,    ServiceType::SSL};
  return kAll;
}

// The index is not range-checked, so v must be a declared enumerator. The view points into a
// constant table and does not expire.
std::string_view to_string(ServiceType v) {
  return enum_names::kServiceType[static_cast<int>(v)];
}
std::string_view to_string(EnvironmentStatus v) {
  return enum_names::kStatus[static_cast<int>(v)];
}
// Shares kStatus with EnvironmentStatus, so changing a string there changes both types, in writing
// and in reading.
std::string_view to_string(ServiceDataStatus v) {
  return enum_names::kStatus[static_cast<int>(v)];
}
std::string_view to_string(ServiceStatus v) {
  return enum_names::kServiceStatus[static_cast<int>(v)];
}

std::string_view debug_name(ServiceType v) {
  return kServiceTypeDebug[static_cast<int>(v)];
}
std::string_view debug_name(EnvironmentStatus v) {
  return kStatusDebug[static_cast<int>(v)];
}
std::string_view debug_name(ServiceDataStatus v) {
  return kStatusDebug[static_cast<int>(v)];
}

std::optional<ServiceType> service_type_from_string(std::string_view text) {
  return find_name<ServiceType>(enum_names::kServiceType, text);
}
std::optional<EnvironmentStatus> environment_status_from_string(std::string_view text) {
  return find_name<EnvironmentStatus>(enum_names::kStatus, text);
}
std::optional<ServiceDataStatus> service_data_status_from_string(std::string_view text) {
  return find_name<ServiceDataStatus>(enum_names::kStatus, text);
}
std::optional<ServiceStatus> service_status_from_string(std::string_view text) {
  return find_name<ServiceStatus>(enum_names::kServiceStatus, text);
}

void to_json(Json& j, ServiceType v) {
  j = std::string(to_string(v));
}
void to_json(Json& j, EnvironmentStatus v) {
  j = std::string(to_string(v));
}
void to_json(Json& j, ServiceDataStatus v) {
  j = std::string(to_string(v));
}
void to_json(Json& j, ServiceStatus v) {
  j = std::string(to_string(v));
}
// OrderedJson is served by its own overloads, which give the same strings as the Json ones.
void to_json(OrderedJson& j, ServiceType v) {
  j = std::string(to_string(v));
}
void to_json(OrderedJson& j, EnvironmentStatus v) {
  j = std::string(to_string(v));
}
void to_json(OrderedJson& j, ServiceDataStatus v) {
  j = std::string(to_string(v));
}
void to_json(OrderedJson& j, ServiceStatus v) {
  j = std::string(to_string(v));
}

}  // namespace quoma
