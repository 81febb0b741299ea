#pragma once
#include "lib/dispatcher.hpp"

namespace quoma {

// get_postgresql_versions, check_postgresql_installed, download_postgresql,
// get_postgresql_download_progress, cancel_download_postgresql,
// get_postgresql_service_status, start_postgresql_service, stop_postgresql_service,
// restart_postgresql_service, get_postgresql_config, set_postgresql_data_path,
// set_postgresql_port.
void register_postgresql_commands(CommandTable& table);

}  // namespace quoma
