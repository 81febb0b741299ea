#pragma once
// The JSON forms of the records.
//
// File form: pretty text (two-space indentation, keys in declaration order, absent optional
// fields left out, no newline after the closing brace); the reader takes the whole text of
// one file and fails with a text ending in " at line {line} column {column}".
//
// Page form: a Json value with every object's keys in ascending byte order; the reader
// takes one value of a command's argument object and fails with the bare reader text
// (the dispatcher adds "invalid args `{key}` for command `{name}`: ").
//
// Both readers skip unknown keys, treat a null optional field as absent, accept a record
// given as an array of its values in declaration order, and stop at the first failure.

#include <string>
#include <string_view>
#include <type_traits>

#include "types/records.hpp"

namespace quoma {

std::string to_file_text(const Environment& record);
std::string to_file_text(const ServiceData& record);

Result<Environment> file_read(std::string_view text, std::type_identity<Environment>);
Result<ServiceData> file_read(std::string_view text, std::type_identity<ServiceData>);

Json to_page_json(const Environment& record);
Json to_page_json(const ServiceData& record);

// So that records can be put straight into sorted replies: Json{{"environment", env}}.
inline void to_json(Json& j, const Environment& record) {
  j = to_page_json(record);
}
inline void to_json(Json& j, const ServiceData& record) {
  j = to_page_json(record);
}

Result<Environment> page_read(const Json& value, std::type_identity<Environment>);
Result<ServiceData> page_read(const Json& value, std::type_identity<ServiceData>);
// A list of page records; the first that cannot be read fails the list.
Result<std::vector<ServiceData>> page_read(const Json& value, std::type_identity<std::vector<ServiceData>>);
Result<CreateServiceDataRequest> page_read(const Json& value,
                                           std::type_identity<CreateServiceDataRequest>);

}  // namespace quoma
