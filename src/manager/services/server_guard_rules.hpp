#pragma once
// The running-server guard's rules, which the managers reach through server_guard.hpp:
// a record's lock held while none of its servers runs (as the stored record and as the
// caller's copy name its folders), for every record of a version or an environment alike,
// and a record's changed settings checked by its type's registration. The managers call
// the guard under their own lock, so it waits for a record's lock briefly (kGuardWait)
// and refuses a busy record rather than wait behind a start.

#include <chrono>
#include <string>

#include "core/error.hpp"
#include "manager/server_guard.hpp"
#include "types/records.hpp"

namespace quoma::lifecycle {

// The guard waits briefly: it runs under a manager's lock.
inline constexpr std::chrono::milliseconds kGuardWait{std::chrono::seconds(5)};

// The record's lock, held while its server does not run; fails naming the server. The
// server is looked for as the stored record names it and, when the caller's copy names
// other folders (PGDATA, NGINX_CONF, …), as that copy names it too: either running refuses.
// A record of a type that registered nothing, or without a folder, holds nothing.
Result<ServerHold> hold_stopped(const std::string& env_id, const ServiceData& stored, const ServiceData& caller,
                                std::chrono::milliseconds wait = kGuardWait);

// Installs the managers' guard (server_guard.hpp) on these rules.
void install_guard();

}  // namespace quoma::lifecycle
