#pragma once
// What activating a service data record writes into the managed block of the shell
// profiles, as values: the activation writes these lines and removes them again, and a
// data-root move rewrites them from the old root's to the new root's.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "manager/manager_hooks.hpp"
#include "types/records.hpp"

namespace quoma {

struct ActivationLines {
  std::vector<std::pair<std::string, std::string>> exports;  // name, value, in the order written
  std::vector<std::string> paths;                            // search-path folders, in the order added
};

// The npm and pip settings a type exports besides its built variables (set_npm_registry and
// the like): none for the other types.
std::vector<std::string_view> exported_settings(ServiceType type);

// A built-in type: EnvVarBuilder's variables for `install_folder`, a metadata entry of the
// same name replacing the built value, then each of its exported settings the metadata
// holds with a value (an empty one is no line), and EnvPathBuilder's program folder under
// the data root `hooks` give. A custom record: its metadata's envVars (in key order) and
// the strings of its metadata's paths. Fails only when the hooks cannot give the folders.
Result<ActivationLines> activation_lines(const ServiceData& record, const std::filesystem::path& install_folder,
                                         const ManagerHooks& hooks);

}  // namespace quoma
