#pragma once
// A record's pid file put right for its running server. The pid file is only a hint (the
// identity table decides what runs), but the servers read their own: PostgreSQL checks
// every minute that postmaster.pid still names it (and shuts down at once when it does
// not), and writes its state there on its way down; MariaDB removes its own at its end.
// So a pid file that a cleaner emptied, removed or replaced (by a link to a user's file,
// a FIFO, a hard link, garbage) is written anew while the server runs: whatever is in its
// place is taken out of the way first, never followed, so nothing reaches a user's file.
//
// Called with the record's lock held, for a server the identity table found.

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/error.hpp"
#include "manager/services/server_identity.hpp"

namespace quoma::lifecycle {

// What the record's pid file holds while `pid` is its server: "<pid>\n", or the lines of
// postmaster.pid as the postmaster writes them (its data folder, start time, port, socket
// folder, address, shared memory key, "ready"), read from the process. None where the
// pid file is the server's own business alone (nginx's, which it never reads).
std::optional<std::string> pid_file_text(const ServerPlace& place, pid_t pid);

// Rewrites the place's pid file for `pid` unless it is already a regular file of one name
// whose first line is that pid. Fails, writing nothing, when a link lies on the way to
// it, or where a user's file may sit in its place (a folder holding files, a file larger
// than any pid file): run_control::clear_way's rules, whose message names the entry.
Status put_pid_file_right(const ServerPlace& place, pid_t pid);

}  // namespace quoma::lifecycle
