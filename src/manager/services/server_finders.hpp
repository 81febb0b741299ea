#pragma once
// Registers each server service's rule for finding a record's running server with the
// lifecycle, and installs the managers' running-server guard on them. Idempotent; every
// command family whose manager deletes, moves or deactivates records calls it.

namespace quoma {

void install_server_lifecycle();

}  // namespace quoma
