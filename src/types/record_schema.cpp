/*
 * Ties the JSON keys of each record to the members they fill, in one table per record. Each row
 * names a key and a function that takes one value from a FieldSource and stores it in the record,
 * so the same rows serve both file text and page values. Small templates over a member pointer
 * make these functions, and enum and boolean fields go through named ones. The three schema
 * functions hand the tables to the readers, which find a row by key or by position.
 */
#include "types/record_schema.hpp"

#include <array>

#include "types/enum_names.hpp"

namespace quoma::record_schema {

namespace {

// The member is a template argument, so each instantiation is an ordinary function of source and
// record that can sit in a table row. A failed read leaves the member untouched.
template <class R, std::string R::*M>
Status text(FieldSource& source, R& record) {
  auto value = source.text();
  if (!value) return std::move(value).error();
  record.*M = std::move(*value);
  return {};
}

template <class R, std::optional<std::int32_t> R::*M>
Status optional_i32(FieldSource& source, R& record) {
  auto value = source.optional_i32();
  if (!value) return std::move(value).error();
  record.*M = *value;
  return {};
}

template <class R, std::optional<Json> R::*M>
Status optional_map(FieldSource& source, R& record) {
  auto value = source.optional_map();
  if (!value) return std::move(value).error();
  record.*M = std::move(*value);
  return {};
}

// Takes the names as a third argument, which a table row cannot pass; the named wrappers below
// supply them.
template <class R, class E, E R::*M, std::size_t N>
Status enumeration(FieldSource& source, R& record, const std::array<std::string_view, N>& names) {
  auto index = source.variant(names);
  if (!index) return std::move(index).error();
  // variant() returns a position in `names`, so the enumerators must count from zero in the order
  // of that list. Reordering either side alone would silently store another value.
  record.*M = static_cast<E>(*index);
  return {};
}

Status environment_is_default(FieldSource& source, Environment& record) {
  auto value = source.optional_bool();
  if (!value) return std::move(value).error();
  record.isDefault = *value;
  return {};
}

Status environment_status(FieldSource& source, Environment& record) {
  return enumeration<Environment, EnvironmentStatus, &Environment::status>(source, record,
                                                                           enum_names::kStatus);
}

Status service_data_type(FieldSource& source, ServiceData& record) {
  return enumeration<ServiceData, ServiceType, &ServiceData::service_type>(
      source, record, enum_names::kServiceType);
}

Status service_data_status(FieldSource& source, ServiceData& record) {
  // Shares kStatus with the environments, so both status enums have to follow the order of that
  // one list.
  return enumeration<ServiceData, ServiceDataStatus, &ServiceData::status>(source, record,
                                                                           enum_names::kStatus);
}

Status request_type(FieldSource& source, CreateServiceDataRequest& record) {
  return enumeration<CreateServiceDataRequest, ServiceType, &CreateServiceDataRequest::type>(
      source, record, enum_names::kServiceType);
}

using E = Environment;
// Row order is part of the format: a record given as an array is read by position, so its third
// value goes to isDefault. The flag is false on just the rows that use an optional reader.
const std::array<Field<E>, 8> kEnvironmentFields = {{
    {"id", true, &text<E, &E::id>},
    {"name", true, &text<E, &E::name>},
    {"isDefault", false, &environment_is_default},
    {"status", true, &environment_status},
    {"sort", false, &optional_i32<E, &E::sort>},
    {"metadata", false, &optional_map<E, &E::metadata>},
    {"createdAt", true, &text<E, &E::createdAt>},
    {"updatedAt", true, &text<E, &E::updatedAt>},
}};

using S = ServiceData;
// The key is independent of the member's name: "type" fills service_type and "createdAt" fills
// created_at. Renaming a member leaves the JSON alone, but changing a key breaks existing texts.
const std::array<Field<S>, 9> kServiceDataFields = {{
    {"id", true, &text<S, &S::id>},
    {"name", true, &text<S, &S::name>},
    {"type", true, &service_data_type},
    {"version", true, &text<S, &S::version>},
    {"status", true, &service_data_status},
    {"sort", false, &optional_i32<S, &S::sort>},
    {"metadata", false, &optional_map<S, &S::metadata>},
    {"createdAt", true, &text<S, &S::created_at>},
    {"updatedAt", true, &text<S, &S::updated_at>},
}};

using Q = CreateServiceDataRequest;
const std::array<Field<Q>, 4> kRequestFields = {{
    {"id", true, &text<Q, &Q::id>},
    {"name", true, &text<Q, &Q::name>},
    {"type", true, &request_type},
    {"version", true, &text<Q, &Q::version>},
}};

}  // namespace

const Schema<Environment>& environment_schema() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The name is what the readers report as expected when the value is neither an object nor
  // an array.
  static const Schema<Environment> schema{"struct Environment", kEnvironmentFields};
  return schema;
}

const Schema<ServiceData>& service_data_schema() {
  static const Schema<ServiceData> schema{"struct ServiceData", kServiceDataFields};
  return schema;
}

const Schema<CreateServiceDataRequest>& request_schema() {
  static const Schema<CreateServiceDataRequest> schema{"struct CreateServiceDataRequest",
                                                       kRequestFields};
  return schema;
}

// Used by both the file and the page reader, so an unknown name is worded alike in both; the file
// reader adds the place.
Error unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  return serde::unknown_variant(text, enum_names::expected_variants(names));
}

}  // namespace quoma::record_schema
