#pragma once
// After a data-root move the managed block of the shell profiles still names the old root
// in the lines the records' activations wrote (their program folders on the search path,
// NODE_PATH, NGINX_CONF, a custom record's own paths). New terminals would run the old
// root's programs, and a later deactivation, which removes the lines the record gives under
// the new root, would never find them. These lines are made to name the new root.

#include "core/error.hpp"
#include "manager/manager_hooks.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {

// For every record of every environment in `new_root`, active or not (read from the record
// files; no secret is asked for), each line its activation writes under `old_root` — from
// the record as the old root keeps it — replaced in place by the line it gives under
// `new_root`: one change, which ShellManager::apply makes as one rewrite of each profile.
// A line that is not in the block stays out (a later activation or the user took it away);
// nothing else changes. Empty when no record has such lines.
Result<ShellManager::BlockChange> activation_lines_relocation(const DataRootFolders& old_root,
                                                             const DataRootFolders& new_root);

}  // namespace quoma
