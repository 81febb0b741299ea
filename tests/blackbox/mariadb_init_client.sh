#!/usr/bin/env bash
# MariaDB initialisation with a root password and the client operations, with the real
# server from the rig: TCP logins, odd database names, the connection string, reset and
# refusals; the password never on a command line, in a log record or in a file left over.
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
init_client_flow
finish "mariadb initialisation and client"
