#pragma once
// The installed-service inventory: get_all_installed_services, get_service_size,
// delete_service.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_service_commands(CommandTable& table);

}  // namespace quoma
