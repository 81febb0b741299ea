#pragma once
// What each server type registers with the lifecycle: how its service places a record's
// server (the paths its identity rule reads, server_identity.hpp) and how it checks a
// change of a record's settings before a save. One registration per type, kept for the
// life of the process; guarded by the registry's own mutex, never held while a
// registration runs. Only server types register: a type without one has no server to look
// for (custom services, Node.js, Python, and every type in the command-line launcher).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "manager/services/folder_owners.hpp"
#include "manager/services/server_identity.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace quoma::lifecycle {

// The paths the type's identity rule reads for a record (its own settings, PGDATA or
// NGINX_CONF, included).
using PlaceFinder = std::function<Result<ServerPlace>(const std::string& env_id, const ServiceData& record)>;
// A change of a record's settings before it is saved (its folders by check_folder_choice,
// its port): `before` is the stored record, none for a new one.
using ChangeCheck =
    std::function<Status(const std::string& env_id, const ServiceData* before, const ServiceData& after)>;

// The folders and files the record's server uses, its defaults included (folder_owners.hpp).
using FolderFinder =
    std::function<std::vector<RecordFolder>(const std::string& env_id, const ServiceData& record)>;

struct ServerRegistration {
  PlaceFinder place;
  ChangeCheck check_change;  // empty: the type's settings need no check before a save
  FolderFinder folders;      // empty: the type names no folder of its own choosing
};

// Replaces the type's registration.
void register_server(ServiceType type, ServerRegistration registration);
// A copy of the type's registration; none when it registered none.
std::optional<ServerRegistration> registration_of(ServiceType type);

}  // namespace quoma::lifecycle

namespace quoma {

// Registers the server services (MySQL, MariaDB, PostgreSQL, MongoDB, Nginx) and installs
// the managers' running-server guard on them (server_guard_rules.hpp). Idempotent; every
// command family whose manager deletes, moves or deactivates records calls it.
void install_server_lifecycle();

}  // namespace quoma
