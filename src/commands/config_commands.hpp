#pragma once
// get_app_config, set_app_config, open_app_config_folder: decided on the main thread under
// the configuration lock. A set_app_config that moves the data root copies it on a worker
// (data_root_move), answering when the move has ended and sending
// "data-root-move-progress" {copied, total} meanwhile; the lock is not held over the copy.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_config_commands(CommandTable& table);

}  // namespace quoma
