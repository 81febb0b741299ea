#pragma once
// Reading JSON values into typed fields with the failure texts the page and the record
// files show ("invalid type: integer `5`, expected a string", "missing field `id`", …).
// nlohmann's own conversions are never used for input: they silently turn 20.7 into 20.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quoma {

using Json = nlohmann::json;               // keys sorted: replies
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order: record files

namespace serde {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"",
// "sequence", "map".
std::string describe(const Json& value);
Error invalid_type(const Json& value, std::string_view expected);
Error missing_field(std::string_view key);
Error unknown_variant(std::string_view text, std::string_view expected);
std::string format_float(double value);

Result<std::string> read_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<std::int32_t> read_i32(const Json& value);
Result<std::uint16_t> read_u16(const Json& value);
Result<std::int64_t> read_i64(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::vector<std::string>> read_string_list(const Json& value);
// A JSON object, kept as is (keys sorted).
Result<Json> read_map(const Json& value);

}  // namespace serde
}  // namespace quoma
