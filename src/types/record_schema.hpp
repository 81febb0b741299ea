#pragma once
// The field lists of the records, shared by the file and the page readers so that both
// apply the same keys, types and presence rules. Internal to src/types.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/records.hpp"

namespace quoma::record_schema {

// One typed value at a time, from whichever form is being read. Failures carry the
// form's final text (the file form adds the position).
class FieldSource {
 public:
  virtual ~FieldSource() = default;
  virtual Result<std::string> text() = 0;
  virtual Result<std::optional<bool>> optional_bool() = 0;
  virtual Result<std::optional<std::int32_t>> optional_i32() = 0;
  virtual Result<std::optional<Json>> optional_map() = 0;
  // An enumeration: its string, or an object whose single key is the string and whose
  // value is null. Gives the index of the matching name.
  virtual Result<std::size_t> variant(std::span<const std::string_view> names) = 0;
};

template <class R>
struct Field {
  std::string_view key;
  bool required;
  Status (*read)(FieldSource& source, R& record);
};

template <class R>
struct Schema {
  std::string_view name;  // as in "invalid type: …, expected struct Environment"
  std::span<const Field<R>> fields;

  std::optional<std::size_t> index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].key == key) return i;
    return std::nullopt;
  }
  // The first required field, in declaration order, that was not seen.
  std::optional<std::string_view> first_missing(const std::vector<bool>& seen) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return fields[i].key;
    return std::nullopt;
  }
  // For a record given as a list that ends after n values.
  std::string invalid_length(std::size_t n) const {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(name) + " with " +
           std::to_string(fields.size()) + " elements";
  }
};

const Schema<Environment>& environment_schema();
const Schema<ServiceData>& service_data_schema();
const Schema<CreateServiceDataRequest>& request_schema();

// "unknown variant `{text}`, expected …" for a name not in `names`.
Error unknown_variant(std::string_view text, std::span<const std::string_view> names);

// The written form of a record, keys in the file's order; J is OrderedJson for the files
// and the sorted Json for the page. Absent optional fields are left out; nested objects
// come from a sorted Json, so they keep ascending key order in either form.
template <class J, class T>
void put_optional(J& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

template <class J>
J to_json_fields(const Environment& r) {
  J out = J::object();
  out["id"] = r.id;
  out["name"] = r.name;
  put_optional(out, "isDefault", r.isDefault);
  out["status"] = r.status;
  put_optional(out, "sort", r.sort);
  put_optional(out, "metadata", r.metadata);
  out["createdAt"] = r.createdAt;
  out["updatedAt"] = r.updatedAt;
  return out;
}

template <class J>
J to_json_fields(const ServiceData& r) {
  J out = J::object();
  out["id"] = r.id;
  out["name"] = r.name;
  out["type"] = r.service_type;
  out["version"] = r.version;
  out["status"] = r.status;
  put_optional(out, "sort", r.sort);
  put_optional(out, "metadata", r.metadata);
  out["createdAt"] = r.created_at;
  out["updatedAt"] = r.updated_at;
  return out;
}

}  // namespace quoma::record_schema
