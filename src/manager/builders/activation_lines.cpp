/*
 * Works out the exports and search-path folders for one service record. Custom records are read
 * straight from their metadata; the other types combine EnvVarBuilder's variables, the metadata's
 * replacements and settings, and EnvPathBuilder's folder. Nothing is written here, the lines are
 * just returned as values.
 */
#include "manager/builders/activation_lines.hpp"

#include "manager/builders/envpaths.hpp"
#include "manager/builders/envvars.hpp"

namespace quoma {
namespace {

// Metadata that is missing or of another shape gives no lines rather than an error; envVars and
// paths are judged separately, so one being unusable does not drop the other.
ActivationLines custom_activation_lines(const ServiceData& record) {
  ActivationLines out;
  if (!record.metadata || !record.metadata->is_object()) return out;
  const Json& metadata = *record.metadata;
  auto vars = metadata.find("envVars");
  if (vars != metadata.end() && vars->is_object()) {
    for (const auto& [key, raw] : vars->items()) out.exports.emplace_back(key, metadata_value_text(raw));
  }
  auto paths = metadata.find("paths");
  if (paths != metadata.end() && paths->is_array()) {
    for (const auto& entry : *paths) {
      // Entries that are not strings are skipped: ["/a", 5, "/b"] gives /a and /b, in that order.
      if (entry.is_string()) out.paths.push_back(entry.get<std::string>());
    }
  }
  return out;
}

}  // namespace

std::vector<std::string_view> exported_settings(ServiceType type) {
  switch (type) {
    case ServiceType::Nodejs: return {"NPM_CONFIG_REGISTRY"};
    case ServiceType::Python: return {"PIP_INDEX_URL", "PIP_TRUSTED_HOST"};
    default: return {};
  }
}

Result<ActivationLines> activation_lines(const ServiceData& record, const std::filesystem::path& install_folder,
                                         const ManagerHooks& hooks) {
  if (record.service_type == ServiceType::Custom) return custom_activation_lines(record);
  ActivationLines out;
  for (const auto& [name, built] : EnvVarBuilder::build_env_vars_for_service(record.service_type, install_folder)) {
    std::string value = built;
    // For Python, a PYTHONPATH entry of "/x" in the metadata is exported instead of the install
    // folder's lib.
    if (record.metadata && record.metadata->is_object() && record.metadata->contains(name)) {
      value = metadata_value_text(record.metadata->at(name));
    }
    out.exports.emplace_back(name, std::move(value));
  }
  // A stored setting is the record's line as its variables are: written on activation and
  // gone with the deactivation.
  for (auto key : exported_settings(record.service_type)) {
    const Json* stored = metadata_entry(record, key);
    // An absent, null or empty setting gives no line, so a default of "" for PIP_INDEX_URL does
    // not reach the shell as an empty variable.
    if (stored == nullptr || stored->is_null()) continue;
    std::string value = metadata_value_text(*stored);
    if (!value.empty()) out.exports.emplace_back(std::string(key), std::move(value));
  }
  auto folders = EnvPathBuilder::build_paths(record, hooks);
  if (!folders) return std::move(folders).error();
  out.paths = std::move(*folders);
  return out;
}

}  // namespace quoma
