#pragma once
// get_app_config, set_app_config, open_app_config_folder: run on the main thread and
// hold the configuration lock for their whole run.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_config_commands(CommandTable& table);

}  // namespace quoma
