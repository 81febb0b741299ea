#include "manager/record_values.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/builders/activation_lines.hpp"
#include "manager/builders/envvars.hpp"
#include "manager/shell_lines.hpp"

namespace quoma::record_values {
namespace {

// The code points of valid UTF-8 text, in order.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = size == 1 ? lead : size == 2 ? (lead & 0x1F) : size == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < size && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += size;
  }
  return out;
}

bool is_unprintable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // C0, DEL, C1
  if (cp == 0x2028 || cp == 0x2029) return true;              // line and paragraph separators
  // Bidirectional controls: marks, embeddings, overrides and isolates.
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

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
  for (const auto& [name, built] : EnvVarBuilder::build_env_vars_for_service(record.service_type, {})) {
    names.push_back(name);
  }
  for (auto key : exported_settings(record.service_type)) names.emplace_back(key);
  for (const auto& name : names) {
    auto entry = metadata.find(name);
    if (entry != metadata.end() && !entry->is_null()) out.emplace_back(name, metadata_value_text(*entry));
  }
  return out;
}

}  // namespace

Status check_version(std::string_view version) {
  const auto refused = [&](std::string_view why) {
    return Error(fmt::format("无效的版本: {}（{}）", quoted_input(version), why));
  };
  if (version.empty() || version == "." || version == "..") return refused("版本不能为空，也不能是 \".\" 或 \"..\"");
  if (version.find_first_of("/\\") != std::string_view::npos) return refused("版本不能包含路径分隔符 '/' 或 '\\'");
  if (!is_valid_utf8(version)) return refused("版本必须是 UTF-8 文本");
  const auto points = code_points(version);
  if (std::any_of(points.begin(), points.end(), is_unprintable))
    return refused("版本必须是一行可见文字，不能包含控制字符或文字方向控制字符");
  return check_folder_name(version, "版本");
}

Status check_exported_values(const ServiceData* before, const ServiceData& after) {
  const Exports old = before ? metadata_exports(*before) : Exports{};
  const std::string_view kind = after.service_type == ServiceType::Custom ? "自定义环境变量" : "环境变量";
  for (const auto& entry : metadata_exports(after)) {
    if (std::find(old.begin(), old.end(), entry) != old.end()) continue;
    // Refused as its activation would refuse it, in the same words.
    if (auto line = shell_lines::export_line(entry.first, entry.second); !line)
      return std::move(line).error().context_with_cause(fmt::format("设置{} {} 失败", kind, entry.first));
  }
  return {};
}

}  // namespace quoma::record_values
