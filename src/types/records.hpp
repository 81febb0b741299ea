#pragma once
// The records stored on disk and exchanged with the page: Environment, ServiceData and the
// request that creates a ServiceData. Plain values, copied freely.
//
// Each record has two JSON forms (record_json.hpp): the file form (pretty text, keys in
// declaration order) and the page form (a sorted Json value).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/enums.hpp"
#include "types/serde.hpp"

namespace quoma {

// Per-service settings and free data: always a JSON object when present. Values are kept
// as given (strings, numbers, booleans, null, arrays, objects).
using Metadata = Json;

// One named environment: envs/{id}/environment.json under the data root.
struct Environment {
  std::string id;  // opaque, chosen by the creator; names the folder
  std::string name;
  std::optional<bool> isDefault;  // stored and passed through only
  EnvironmentStatus status = EnvironmentStatus::Inactive;
  std::optional<std::int32_t> sort;
  std::optional<Metadata> metadata;
  std::string createdAt;  // RFC 3339 text, as its writer made it; never parsed
  std::string updatedAt;

  Environment clone() const { return *this; }
  bool operator==(const Environment&) const = default;
};

// One service version inside an environment: envs/{env}/{type}/{version}/service.json.
struct ServiceData {
  std::string id;  // opaque, chosen by the creator
  std::string name;
  ServiceType service_type = ServiceType::Custom;  // JSON key "type"
  std::string version;                             // names the version folder
  ServiceDataStatus status = ServiceDataStatus::Inactive;
  std::optional<std::int32_t> sort;
  std::optional<Metadata> metadata;
  std::string created_at;  // JSON key "createdAt"
  std::string updated_at;  // JSON key "updatedAt"

  bool operator==(const ServiceData&) const = default;
};

// The `request` argument of create_service_data; only ever read from the page.
struct CreateServiceDataRequest {
  std::string id;
  std::string name;
  ServiceType type = ServiceType::Custom;
  std::string version;

  bool operator==(const CreateServiceDataRequest&) const = default;
};

// The record's metadata entry `key`; none where the metadata is absent or not an object.
const Json* metadata_entry(const ServiceData& record, std::string_view key);

// The order of every list of environments and of service data records: records with a
// `sort` first, ascending; then the others ascending by createdAt compared byte-wise.
bool listing_order(const Environment& a, const Environment& b);
bool listing_order(const ServiceData& a, const ServiceData& b);

// Stable: records that compare equal keep the order in which they were read.
void sort_for_listing(std::vector<Environment>& list);
void sort_for_listing(std::vector<ServiceData>& list);

// Debug text: "ServiceData { id: \"…\", …, service_type: Mysql, … }"; the value of every
// metadata entry whose key ends in "_PASSWORD" is masked.
std::string debug_string(const ServiceData& record);

}  // namespace quoma
