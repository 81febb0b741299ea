#pragma once
// Declared command arguments and their decoding from the call's JSON object.
// A type T becomes an argument type by providing, in namespace quoma,
//   Result<T> page_read(const Json&, std::type_identity<T>);
// whose failure message is the reader's text (the dispatcher adds the prefix).

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/serde.hpp"

namespace quoma {

inline Result<std::string> page_read(const Json& v, std::type_identity<std::string>) {
  return serde::read_string(v);
}
inline Result<bool> page_read(const Json& v, std::type_identity<bool>) { return serde::read_bool(v); }
inline Result<std::int32_t> page_read(const Json& v, std::type_identity<std::int32_t>) {
  return serde::read_i32(v);
}
inline Result<std::uint16_t> page_read(const Json& v, std::type_identity<std::uint16_t>) {
  return serde::read_u16(v);
}
inline Result<std::int64_t> page_read(const Json& v, std::type_identity<std::int64_t>) {
  return serde::read_i64(v);
}
inline Result<std::vector<std::string>> page_read(const Json& v,
                                                  std::type_identity<std::vector<std::string>>) {
  return serde::read_string_list(v);
}
// A map keyed by text: kept as the JSON object.
struct JsonMap {
  Json value;
};
inline Result<JsonMap> page_read(const Json& v, std::type_identity<JsonMap>) {
  auto m = serde::read_map(v);
  if (!m) return std::move(m).error();
  return JsonMap{std::move(*m)};
}

enum class ArgPresence { Required, Optional, AppHandle };

struct ArgSpec {
  std::string_view key;
  ArgPresence presence = ArgPresence::Required;
  // Reads a present, non-null value; an error's message is the reader's text.
  std::function<Result<std::any>(const Json&)> read;
};

template <class T>
ArgSpec arg(std::string_view key) {
  return {key, ArgPresence::Required, [](const Json& v) -> Result<std::any> {
            auto r = page_read(v, std::type_identity<T>{});
            if (!r) return std::move(r).error();
            return std::any(std::move(*r));
          }};
}

template <class T>
ArgSpec opt(std::string_view key) {
  return {key, ArgPresence::Optional, [](const Json& v) -> Result<std::any> {
            auto r = page_read(v, std::type_identity<T>{});
            if (!r) return std::move(r).error();
            return std::any(std::optional<T>(std::move(*r)));
          }};
}

inline ArgSpec app_handle_arg() { return {"appHandle", ArgPresence::AppHandle, {}}; }

// The decoded arguments of one call, by key.
class Args {
 public:
  void put(std::string_view key, std::any value) { values_.emplace_back(key, std::move(value)); }

  template <class T>
  const T& get(std::string_view key) const {
    return std::any_cast<const T&>(find(key));
  }
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::string& environment_id() const { return text("environmentId"); }
  // For optional arguments: none when the key was absent or null.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const std::any& v = find(key);
    if (!v.has_value()) return std::nullopt;
    return std::any_cast<const std::optional<T>&>(v);
  }

 private:
  const std::any& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, std::any>> values_;
};

}  // namespace quoma
