#pragma once
#include "lib/dispatcher.hpp"

namespace quoma {

// get_nginx_versions, check_nginx_installed, download_nginx, get_nginx_download_progress,
// cancel_download_nginx; start_nginx_service, stop_nginx_service, restart_nginx_service,
// get_nginx_service_status, get_nginx_config.
void register_nginx_commands(CommandTable& table);

}  // namespace quoma
