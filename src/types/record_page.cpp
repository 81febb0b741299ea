// The page form of the records: sorted Json values in replies and command arguments.

#include "types/enum_names.hpp"
#include "types/record_json.hpp"
#include "types/record_schema.hpp"

namespace quoma {

namespace {

using record_schema::FieldSource;
using record_schema::Schema;

// "mysql" or {"mysql": null}.
Result<std::size_t> page_variant(const Json& value, std::span<const std::string_view> names) {
  const Json* unit = nullptr;
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object()) {
    // Must come before begin() is dereferenced, since an empty object has no first entry.
    if (value.size() != 1) return Error("invalid value: map, expected map with a single key");
    name = value.begin().key();
    unit = &value.begin().value();
  } else {
    return serde::invalid_type(value, "string or map");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != name) continue;
    // Checked only once the name has matched, so an unknown name with a payload is reported as an
    // unknown variant, while {"mysql": 5} is reported for its payload.
    if (unit && !unit->is_null()) return serde::invalid_type(*unit, "unit");
    return i;
  }
  return record_schema::unknown_variant(name, names);
}

// Reads from the Json value last given to set(), which must be called before each field is read
// because the pointer starts out null. The value is not copied, so it has to outlive the read.
class PageFieldSource final : public FieldSource {
 public:
  void set(const Json& value) { v_ = &value; }

  Result<std::string> text() override { return serde::read_string(*v_); }

  Result<std::optional<bool>> optional_bool() override { return optional(serde::read_bool(*v_)); }
  Result<std::optional<std::int32_t>> optional_i32() override {
    return optional(serde::read_i32(*v_));
  }
  Result<std::optional<Json>> optional_map() override { return optional(serde::read_map(*v_)); }

  Result<std::size_t> variant(std::span<const std::string_view> names) override {
    return page_variant(*v_, names);
  }

 private:
  // Null is an absent optional field; `read` has already refused it as a value.
  template <class T>
  Result<std::optional<T>> optional(Result<T> read) const {
    // Tested ahead of `read`, which holds a failure for null; in the other order a null optional
    // field would fail the record.
    if (v_->is_null()) return std::optional<T>();
    if (!read) return std::move(read).error();
    return std::optional<T>(std::move(*read));
  }

  const Json* v_ = nullptr;
};

// Follows the value's own keys, not the field table. With sorted keys, a bad createdAt is
// therefore reported before a bad id, and missing fields are reported only when all present ones
// were readable. Json objects hold each key once, so `seen` serves the missing check alone.
template <class R>
Result<R> read_page_object(const Json& value, const Schema<R>& schema) {
  PageFieldSource source;
  R record{};
  std::vector<bool> seen(schema.fields.size(), false);
  for (const auto& [key, item] : value.items()) {
    auto index = schema.index_of(key);
    if (!index) continue;
    seen[*index] = true;
    source.set(item);
    if (auto s = schema.fields[*index].read(source, record); !s) return std::move(s).error();
  }
  if (auto missing = schema.first_missing(seen)) return serde::missing_field(*missing);
  return record;
}

// The position in the list selects the field, so optional fields need a null placeholder. Fields
// are read before the surplus check: a bad value is reported ahead of a list that is too long.
template <class R>
Result<R> read_list(const Json& value, const Schema<R>& schema) {
  PageFieldSource source;
  R record{};
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    // Guards the index below, and gives the number of values found: a list of two fails with i =
    // 2.
    if (i >= value.size()) return Error(schema.invalid_length(i));
    source.set(value[i]);
    if (auto s = schema.fields[i].read(source, record); !s) return std::move(s).error();
  }
  if (value.size() > schema.fields.size())
    return Error("invalid length " + std::to_string(value.size()) +
                 ", expected fewer elements in array");
  return record;
}

// Chooses the form by the value's kind; both forms fill the same record through the same field
// functions.
template <class R>
Result<R> read_page_record(const Json& value, const Schema<R>& schema) {
  if (value.is_object()) return read_page_object(value, schema);
  if (value.is_array()) return read_list(value, schema);
  return serde::invalid_type(value, schema.name);
}

}  // namespace

Json to_page_json(const Environment& r) { return record_schema::to_json_fields<Json>(r); }

Json to_page_json(const ServiceData& r) { return record_schema::to_json_fields<Json>(r); }

Result<Environment> page_read(const Json& value, std::type_identity<Environment>) {
  return read_page_record(value, record_schema::environment_schema());
}

Result<ServiceData> page_read(const Json& value, std::type_identity<ServiceData>) {
  return read_page_record(value, record_schema::service_data_schema());
}

// One bad item discards the records read before it, and its message does not say which item it
// was. An empty array gives an empty vector.
Result<std::vector<ServiceData>> page_read(const Json& value, std::type_identity<std::vector<ServiceData>>) {
  if (!value.is_array()) return serde::invalid_type(value, "a sequence");
  std::vector<ServiceData> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto record = page_read(item, std::type_identity<ServiceData>{});
    if (!record) return std::move(record).error();
    out.push_back(std::move(*record));
  }
  return out;
}

Result<CreateServiceDataRequest> page_read(const Json& value,
                                           std::type_identity<CreateServiceDataRequest>) {
  return read_page_record(value, record_schema::request_schema());
}

Result<ServiceType> page_read(const Json& value, std::type_identity<ServiceType>) {
  auto index = page_variant(value, enum_names::kServiceType);
  if (!index) return std::move(index).error();
  // The index is a position in kServiceType, so the cast holds only while that list and the
  // enumerators keep the same order.
  return static_cast<ServiceType>(*index);
}

}  // namespace quoma
