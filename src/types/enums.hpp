#pragma once
// The service kinds and the status enumerations, with their JSON strings. A kind's string
// is also the name of its folders under the data root, so it must never change.

#include <array>
#include <optional>
#include <string_view>

#include "types/serde.hpp"

namespace quoma {

// Declaration order is significant: it is the order of the "expected one of" texts and of
// all_service_types().
enum class ServiceType {
  Mongodb,
  Mariadb,
  Mysql,
  Postgresql,
  Nginx,
  Nodejs,
  Python,
  Custom,
  Host,
  SSL
};

enum class EnvironmentStatus { Active, Inactive };
enum class ServiceDataStatus { Active, Inactive };

// Run state of a server process; only written (status replies), never read back.
enum class ServiceStatus { Unknown, Error, Running, Stopped };

// Every kind, in declaration order.
const std::array<ServiceType, 10>& all_service_types();

// JSON and folder strings: "mysql", "active", "running", …
std::string_view to_string(ServiceType value);
std::string_view to_string(EnvironmentStatus value);
std::string_view to_string(ServiceDataStatus value);
std::string_view to_string(ServiceStatus value);

// Debug names: "Mysql", "SSL", "Active", …
std::string_view debug_name(ServiceType value);
std::string_view debug_name(EnvironmentStatus value);
std::string_view debug_name(ServiceDataStatus value);

// Exact, case-sensitive matches of the JSON strings; none for anything else.
std::optional<ServiceType> service_type_from_string(std::string_view text);
std::optional<EnvironmentStatus> environment_status_from_string(std::string_view text);
std::optional<ServiceDataStatus> service_data_status_from_string(std::string_view text);
std::optional<ServiceStatus> service_status_from_string(std::string_view text);

// The enumerations go into replies as their strings (never as numbers).
void to_json(Json& j, ServiceType value);
void to_json(Json& j, EnvironmentStatus value);
void to_json(Json& j, ServiceDataStatus value);
void to_json(Json& j, ServiceStatus value);
void to_json(OrderedJson& j, ServiceType value);
void to_json(OrderedJson& j, EnvironmentStatus value);
void to_json(OrderedJson& j, ServiceDataStatus value);
void to_json(OrderedJson& j, ServiceStatus value);

// Page reader of a kind (the `serviceType` argument): "mysql" or {"mysql": null}.
Result<ServiceType> page_read(const Json& value, std::type_identity<ServiceType>);

}  // namespace quoma
