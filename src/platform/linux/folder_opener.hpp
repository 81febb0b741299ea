#pragma once
// Shows a folder in the desktop's file manager through `xdg-open`, started detached:
// callers may run on the main thread and must not wait for a file manager.

#include <string>

#include "core/error.hpp"

namespace quoma {

// Fails only when `xdg-open` cannot be started; what it does afterwards is not examined.
Status open_folder_detached(const std::string& folder);

}  // namespace quoma
