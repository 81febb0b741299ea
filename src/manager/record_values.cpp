/*
 * Judges a record's version text and the variables it would export, and answers with a Status that
 * carries the reason for a refusal. check_exported_values collects the old and new exports through
 * metadata_exports and tries shell_lines::export_line on the pairs that are new or changed.
 * Nothing is written and no state is kept between calls.
 */
#include "manager/record_values.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "manager/builders/activation_lines.hpp"
#include "manager/builders/envvars.hpp"
#include "manager/shell_lines.hpp"

namespace quoma::record_values {
namespace {

using Exports = std::vector<std::pair<std::string, std::string>>;

// What the record's metadata gives the profiles as variables; a built-in type's built
// values come from the data root, not from the record, and are not among them.
Exports metadata_exports(const ServiceData& record) {
  Exports out;
  if (!record.metadata || !record.metadata->is_object()) return out;
  const Json& metadata = *record.metadata;
  if (record.service_type == ServiceType::Custom) {
    auto vars = metadata.find("envVars");
    if (vars == metadata.end() || !vars->is_object()) return out;
    for (const auto& [name, value] : vars->items()) out.emplace_back(name, metadata_value_text(value));
    return out;
  }
  std::vector<std::string> names;
  // Only the names are taken from the builder, so its second argument can stay empty; the values
  // come from the metadata below.
  for (const auto& [name, built] : EnvVarBuilder::build_env_vars_for_service(record.service_type, {})) {
    names.push_back(name);
  }
  for (auto key : exported_settings(record.service_type)) names.emplace_back(key);
  for (const auto& name : names) {
    auto entry = metadata.find(name);
    // A null entry counts as absent and exports nothing.
    if (entry != metadata.end() && !entry->is_null()) out.emplace_back(name, metadata_value_text(*entry));
  }
  return out;
}

}  // namespace

Status check_version(std::string_view version) {
  const auto refused = [&](std::string_view why) {
    return Error(fmt::format("无效的版本: {}（{}）", quoted_input(version), why));
  };
  // The first rule broken gives the reason: "a/b" is refused for its separator, and the later
  // checks do not run.
  if (version.empty() || version == "." || version == "..") return refused("版本不能为空，也不能是 \".\" 或 \"..\"");
  if (version.find_first_of("/\\") != std::string_view::npos) return refused("版本不能包含路径分隔符 '/' 或 '\\'");
  if (!is_valid_utf8(version)) return refused("版本必须是 UTF-8 文本");
  if (unicode::breaks_line(version) || unicode::has_bidi_control(version))
    return refused("版本必须是一行可见文字，不能包含控制字符或文字方向控制字符");
  return check_folder_name(version, "版本");
}

Status check_exported_values(const ServiceData* before, const ServiceData& after) {
  const Exports old = before ? metadata_exports(*before) : Exports{};
  const std::string_view kind = after.service_type == ServiceType::Custom ? "自定义环境变量" : "环境变量";
  for (const auto& entry : metadata_exports(after)) {
    // Name and value are compared together: with A=1 stored, A=1 is skipped and A=2 is checked.
    // Without a `before`, `old` is empty and every pair is checked.
    if (std::find(old.begin(), old.end(), entry) != old.end()) continue;
    // Refused as its activation would refuse it, in the same words.
    if (auto line = shell_lines::export_line(entry.first, entry.second); !line)
      return std::move(line).error().context_with_cause(fmt::format("设置{} {} 失败", kind, entry.first));
  }
  return {};
}

}  // namespace quoma::record_values
