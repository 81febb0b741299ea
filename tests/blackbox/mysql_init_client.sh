#!/usr/bin/env bash
# MySQL initialisation with a root password and the client operations, through the
# stand-in archive (--initialize-insecure mapped onto MariaDB's install script).
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mysql 8.0.35 mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz
init_client_flow
finish "mysql initialisation and client"
