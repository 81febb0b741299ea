/*
 * Checks a JSON value's kind before taking it out, and words the error when the kind or range is
 * wrong. The read functions return either the typed value or an Error whose text comes from
 * describe, so failures name both what was found and what was expected. The four integer readers
 * share one template and differ only in target type and shown name.
 */
#include "types/serde.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/shown_text.hpp"

namespace quoma::serde {

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // A whole number such as 20.0 may be formatted as "20", which would read like an integer in the
  // message; the suffix makes it "20.0". Text with an exponent, such as "1e+20", is left alone.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return "string " + Json(std::string(input_head(text))).dump(-1, ' ', false, Json::error_handler_t::replace) +
             cut_mark(text);
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

Error invalid_type(const Json& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Error unknown_variant(std::string_view text, std::string_view expected) {
  return Error(fmt::format("unknown variant `{}`, expected {}", shown_input(text), expected));
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

namespace {

// Reads an integer into T without narrowing it silently. A wrong kind gives "invalid type", a
// number outside T's range gives "invalid value": 70000 read as u16 answers "invalid value:
// integer `70000`, expected u16".
template <class T>
Result<T> read_integer(const Json& value, std::string_view name) {
  auto out_of_range = [&](auto n) {
    return Error(fmt::format("invalid value: integer `{}`, expected {}", n, name));
  };
  // Must be tested before is_number_integer, which is also true for unsigned values: reading a
  // number above the int64 maximum as int64 would change it.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(n);
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign has to be checked before the cast: -1 cast to uint64 becomes the largest uint64
      // and would pass the range test for u64.
      if (n < 0) return out_of_range(n);
      if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) return out_of_range(n);
    } else {
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
        return out_of_range(n);
    }
    return static_cast<T>(n);
  }
  // Floats end here, even whole ones: 20.0 is refused as a floating point and not converted.
  return invalid_type(value, name);
}

}  // namespace

Result<std::int32_t> read_i32(const Json& value) { return read_integer<std::int32_t>(value, "i32"); }
Result<std::uint16_t> read_u16(const Json& value) { return read_integer<std::uint16_t>(value, "u16"); }
Result<std::int64_t> read_i64(const Json& value) { return read_integer<std::int64_t>(value, "i64"); }
Result<std::uint64_t> read_u64(const Json& value) { return read_integer<std::uint64_t>(value, "u64"); }

Result<std::vector<std::string>> read_string_list(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto text = read_string(item);
    // The first item that is not a string fails the whole list; the items read so far are dropped.
    if (!text) return std::move(text).error();
    out.push_back(std::move(*text));
  }
  return out;
}

Result<Json> read_map(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  return value;
}

}  // namespace quoma::serde
