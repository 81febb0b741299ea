/*
 * Converts the configuration record to and from JSON, and to debug text. File text is parsed,
 * checked for repeated keys and passed to the reader that also takes an already parsed value. That
 * reader picks the object or array form, and both fill the record through read_field. Writing
 * starts from to_file_json, which feeds the file text and the reply form. The keys are spelled out
 * in read_field, kFieldOrder and to_file_json, so the three have to change together.
 */
#include "manager/app_config.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace quoma {
namespace {

constexpr std::string_view kStructName = "struct AppConfig";

// Null is a successful read of an absent value, kept apart from the Error that a failed
// read_string gives.
Result<std::optional<std::string>> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = serde::read_string(value);
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(*text));
}

// Reads one field by its JSON key into `config`; false when the key is not a field.
Result<bool> read_field(AppConfig& config, std::string_view key, const Json& value) {
  // The field is written only after a successful read, so on failure it keeps its earlier value.
  auto assign = [](auto& field, auto result) -> Result<bool> {
    if (!result) return std::move(result).error();
    field = std::move(*result);
    return true;
  };
  if (key == "quomaFolder") return assign(config.quoma_folder, serde::read_string(value));
  if (key == "autoStartAppOnLogin") return assign(config.auto_start_app_on_login, serde::read_bool(value));
  if (key == "autoActivateLastUsedEnvironmentOnAppStart")
    return assign(config.auto_activate_last_used_environment_on_app_start, serde::read_bool(value));
  if (key == "lastUsedEnvironmentId")
    return assign(config.last_used_environment_id, read_optional_text(value));
  if (key == "lastUsedEnvironmentIds")
    return assign(config.last_used_environment_ids, serde::read_string_list(value));
  if (key == "stopAllServicesOnExit") return assign(config.stop_all_services_on_exit, serde::read_bool(value));
  if (key == "terminalTool") return assign(config.terminal_tool, read_optional_text(value));
  if (key == "deactivateOtherEnvironmentsOnActivate")
    return assign(config.deactivate_other_environments_on_activate, serde::read_bool(value));
  return false;
}

// Position carries the meaning in read_array: index 3 is lastUsedEnvironmentId, so reordering
// would load stored arrays into the wrong fields. Each key read_field accepts must be listed,
// since read_object looks it up here and uses the result directly.
constexpr std::array<std::string_view, 8> kFieldOrder = {
    "quomaFolder",           "autoStartAppOnLogin",
    "autoActivateLastUsedEnvironmentOnAppStart", "lastUsedEnvironmentId",
    "lastUsedEnvironmentIds", "stopAllServicesOnExit",
    "terminalTool",           "deactivateOtherEnvironmentsOnActivate"};

Result<AppConfig> read_object(const Json& value) {
  AppConfig config;
  config.terminal_tool.reset();  // a missing key means absent, not "terminal"
  std::set<std::string_view> seen;
  for (const auto& [key, item] : value.items()) {
    auto known = read_field(config, key, item);
    if (!known) return std::move(known).error();
    // The set holds views into kFieldOrder, whose text is static, and not into the key of this
    // loop step.
    if (*known) seen.insert(*std::find(kFieldOrder.begin(), kFieldOrder.end(), key));
  }
  // The other four may be missing: the two optional texts are then absent, the id list empty and
  // deactivateOtherEnvironmentsOnActivate true.
  for (std::string_view required : {"quomaFolder", "autoStartAppOnLogin",
                                    "autoActivateLastUsedEnvironmentOnAppStart",
                                    "stopAllServicesOnExit"}) {
    if (!seen.contains(required)) return serde::missing_field(required);
  }
  return config;
}

Result<AppConfig> read_array(const Json& value) {
  // Seven values are enough: they reach up to terminalTool, and
  // deactivateOtherEnvironmentsOnActivate keeps its default, true.
  if (value.size() < 7) {
    return Error(fmt::format("invalid length {}, expected {} with 8 elements", value.size(), kStructName));
  }
  if (value.size() > 8) {
    return Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  }
  AppConfig config;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto known = read_field(config, kFieldOrder[i], value[i]);
    if (!known) return std::move(known).error();
  }
  return config;
}

// Finds a key given twice in one object of the text, which a parsed value no longer shows.
std::optional<std::string> duplicate_key(const std::string& text) {
  // One set of keys per open object, innermost last, so a size of one means the outermost object.
  // In {"a":{"b":1,"b":2},"a":3} the repeated b is passed over at depth two and the second a is
  // reported.
  std::vector<std::set<std::string>> objects;
  std::optional<std::string> duplicate;
  auto callback = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    using E = OrderedJson::parse_event_t;
    if (event == E::object_start) objects.emplace_back();
    if (event == E::object_end && !objects.empty()) objects.pop_back();
    if (event == E::key && objects.size() == 1 && !duplicate) {
      auto key = parsed.get<std::string>();
      if (!objects.back().insert(key).second) duplicate = key;
    }
    return true;
  };
  try {
    auto parsed = OrderedJson::parse(text, callback);
    (void)parsed;
  } catch (const std::exception&) {
    return std::nullopt;  // reported by the real parse
  }
  return duplicate;
}

void quote_debug(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void optional_debug(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(";
  quote_debug(out, *text);
  out += ')';
}

}  // namespace

AppConfig AppConfig::defaults(const std::filesystem::path& home) {
  AppConfig config;
  // A home path may hold bytes that are not UTF-8, and the strict dump in app_config_file_text
  // would fail on them.
  config.quoma_folder = to_utf8_lossy((home / ".quoma").string());
  return config;
}

OrderedJson AppConfig::to_file_json() const {
  // OrderedJson keeps insertion order, so these assignments set the order of keys in the file. An
  // absent optional is written as null, which read_optional_text reads back as absent.
  OrderedJson out = OrderedJson::object();
  out["quomaFolder"] = quoma_folder;
  out["autoStartAppOnLogin"] = auto_start_app_on_login;
  out["autoActivateLastUsedEnvironmentOnAppStart"] = auto_activate_last_used_environment_on_app_start;
  out["lastUsedEnvironmentId"] =
      last_used_environment_id ? OrderedJson(*last_used_environment_id) : OrderedJson(nullptr);
  out["lastUsedEnvironmentIds"] = last_used_environment_ids;
  out["stopAllServicesOnExit"] = stop_all_services_on_exit;
  out["terminalTool"] = terminal_tool ? OrderedJson(*terminal_tool) : OrderedJson(nullptr);
  out["deactivateOtherEnvironmentsOnActivate"] = deactivate_other_environments_on_activate;
  return out;
}

Json AppConfig::to_json() const {
  // Going through the file form keeps both forms equal in keys and values.
  const OrderedJson ordered = to_file_json();
  Json out = Json::object();
  for (const auto& [key, value] : ordered.items()) out[key] = Json(value);
  return out;
}

std::string AppConfig::debug_text() const {
  std::string out = "AppConfig { quoma_folder: ";
  quote_debug(out, quoma_folder);
  out += fmt::format(", auto_start_app_on_login: {}", auto_start_app_on_login);
  out += fmt::format(", auto_activate_last_used_environment_on_app_start: {}",
                     auto_activate_last_used_environment_on_app_start);
  out += ", last_used_environment_id: ";
  optional_debug(out, last_used_environment_id);
  out += ", last_used_environment_ids: [";
  for (std::size_t i = 0; i < last_used_environment_ids.size(); ++i) {
    if (i > 0) out += ", ";
    quote_debug(out, last_used_environment_ids[i]);
  }
  out += fmt::format("], stop_all_services_on_exit: {}", stop_all_services_on_exit);
  out += ", terminal_tool: ";
  optional_debug(out, terminal_tool);
  out += fmt::format(", deactivate_other_environments_on_activate: {} }}",
                     deactivate_other_environments_on_activate);
  return out;
}

Result<AppConfig> read_app_config(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return serde::invalid_type(value, kStructName);
}

Result<AppConfig> parse_app_config_text(const std::string& text) {
  Json value;
  try {
    value = Json::parse(text);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  // duplicate_key also reports a repeat in an object inside a top-level array, hence the is_object
  // test. Being checked first, a repeat is reported ahead of a missing field.
  if (auto key = duplicate_key(text); key && value.is_object()) {
    return Error(fmt::format("duplicate field `{}`", *key));
  }
  return read_app_config(value);
}

Result<std::string> app_config_file_text(const AppConfig& config) {
  try {
    // The strict handler makes dump throw on invalid UTF-8, where the replace handler would
    // silently alter the stored text.
    return config.to_file_json().dump(2, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// A list with entries wins over the single id. Repeats keep their first position: ["a","b","a"]
// becomes ["a","b"] and the single id becomes b. With an empty list and no id, nothing changes.
void sync_last_used_fields(AppConfig& config) {
  auto& ids = config.last_used_environment_ids;
  if (!ids.empty()) {
    std::vector<std::string> unique;
    for (auto& id : ids) {
      if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }
    ids = std::move(unique);
    config.last_used_environment_id = ids.back();
  } else if (config.last_used_environment_id) {
    ids = {*config.last_used_environment_id};
  }
}

}  // namespace quoma
