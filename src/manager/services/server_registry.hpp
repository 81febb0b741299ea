#pragma once
// Registers with the lifecycle how each server service places a record's server (the
// paths its identity rule reads, server_identity.hpp) and its checks of a record's changed
// settings, and installs the managers' running-server guard on them. Idempotent; every
// command family whose manager deletes, moves or deactivates records calls it.

namespace quoma {

void install_server_lifecycle();

}  // namespace quoma
