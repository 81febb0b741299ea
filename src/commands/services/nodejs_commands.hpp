#pragma once
#include "lib/dispatcher.hpp"

namespace quoma {

// get_nodejs_versions, check_nodejs_installed, download_nodejs,
// get_nodejs_download_progress, cancel_download_nodejs, set_npm_registry,
// set_npm_config_prefix.
void register_nodejs_commands(CommandTable& table);

}  // namespace quoma
