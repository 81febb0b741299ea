#pragma once
// The lines a service data record holds in the profiles' managed block while it is
// active (activation_lines of the record as stored), and the changes of those lines that
// go with a change of the record: what the environment's other active records need stays.
//
// The other records are read under the shell manager's guard with the profiles' file
// locks held (EnvServDataManager::change_and_write): every change of a record's status
// or lines is saved under the same locks, so what they say cannot change meanwhile.

#include <string>

#include "core/error.hpp"
#include "manager/builders/activation_lines.hpp"
#include "manager/shell_manager.hpp"
#include "types/records.hpp"

namespace quoma {

class EnvServDataManager;

namespace record_lines {

using Change = ShellManager::BlockChange;

// activation_lines of the record, its install folder from its paths.
Result<ActivationLines> of(const EnvServDataManager& manager, const std::string& env_id, const ServiceData& record);

// What the environment's active records other than `record` (by id and type) hold in
// the profiles, as stored: a line two records share stays while one of them is active.
Result<ActivationLines> needed_by_others(const EnvServDataManager& manager, const std::string& env_id,
                                         const ServiceData& record);

// Removes a variable the others do not also export: one another exports with another
// value gets that value's line back.
void remove_export(Change& change, const std::string& name, const std::string& value, const ActivationLines& kept,
                   const std::string& context);
void remove_path(Change& change, const std::string& folder, const ActivationLines& kept, const std::string& context);

// An active record's lines going from `before` to `after`: nothing when they are the same;
// else the old lines out (those the others need stay), the new ones in. A custom record's
// folders are the user's and always go in; a built-in one's only when it exists.
Change update(const ServiceData& record, const ActivationLines& before, const ActivationLines& after,
              const ActivationLines& kept);

}  // namespace record_lines
}  // namespace quoma
