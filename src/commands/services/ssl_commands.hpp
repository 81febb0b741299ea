#pragma once
// The certificate authority and certificate commands: check_ca_initialized,
// initialize_ca, get_ca_info, export_ca_certificate, check_ca_installed,
// issue_certificate, list_certificates, delete_certificate. All run as tasks on
// GLOBAL_SSL_SERVICE and answer a CommandResponse; only check_ca_initialized rejects
// the call, when the data root cannot be looked up.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_ssl_commands(CommandTable& table);

}  // namespace quoma
