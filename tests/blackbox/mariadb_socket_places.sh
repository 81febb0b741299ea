#!/usr/bin/env bash
# MariaDB from a data root of 70 bytes, its environments' ids as long as the page's (39
# characters): downloaded, initialised, started, databases created and listed; each
# server's socket a short one of its own in the runtime folder, reached from the record's
# folder by a link; a runtime folder others can enter is refused. A link laid at a
# record's socket path to another record's server: the client commands are refused and
# nothing is made on the other server, also for a server started as an older release
# started it (its socket in the record's folder, where my.cnf names it), which the client
# still reaches while nothing was laid there.
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"

# A home whose .quoma is 70 bytes long.
long=$TMPDIR/long-home
long+=$(printf 'h%.0s' $(seq $((70 - 7 - ${#long}))))
mkdir -p "$long"
export HOME=$long
check "a data root of 70 bytes" 70 "$(printf '%s' "$HOME/.quoma" | wc -c)"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
long_install=$INSTALL

a=0f8fad5b-d9cb-469f-a165-70867728950eenv
b=7c9e6679-7425-40de-944b-e07fc1f90ae7env
# One password for all: a client sent to the wrong server would get in.
meta() { printf '{"MARIADB_ROOT_PASSWORD":"pw","MARIADB_PORT":%s}' "$2"; }
# prepared <env id> <port>: stored, initialised with its own port, started.
prepared() {
  store "$1"
  call initialize_mariadb "$(record "$1"),\"rootPassword\":\"pw\",\"port\":\"$2\""
  check "$1: initialise" true "$(reply_field 'r["success"]')"
  store_password "$1" "$(meta "$1" "$2")"
  call start_mariadb_service "$(record "$1")"
  check "$1: start" true "$(reply_field 'r["success"]')"
}
# as_root <socket> <password> <statement>: what the server at that socket answers.
as_root() { MYSQL_PWD=$2 "$long_install/bin/mysql" --no-defaults -uroot --socket="$1" -N -e "$3" 2>&1; }
# refused_by_peer <label> <env id> <database>: every client command refused, naming the
# other server; <database> made nowhere.
refused_by_peer() {
  local cmd
  for cmd in create_mariadb_database list_mariadb_databases list_mariadb_tables; do
    call "$cmd" "$(record "$2"),\"databaseName\":\"$3\""
    check "$1: $cmd refused" false "$(reply_field 'r["success"]')"
    check_has "$1: $cmd names another server" "通向另一个进程" "$(reply_field 'r["message"]')"
  done
  check "$1: nothing made on b's server" "" "$(as_root "$sock_b" pw 'SHOW DATABASES' | grep -x "$3")"
  check "$1: nothing in b's data folder" no "$([ -e "$(folder "$b")/data/$3" ] && echo yes || echo no)"
}

call download_mariadb '"version":"10.11.6"'
check "download" true "$(reply_field 'r["success"]')"
prepared "$a" 3401
prepared "$b" 3402

sock_a=$(readlink "$(folder "$a")/tmp/mysql.sock")
sock_b=$(readlink "$(folder "$b")/tmp/mysql.sock")
check "a's socket lies in the runtime folder" "$XDG_RUNTIME_DIR/quoma" "$(dirname "$sock_a")"
check "a's socket is a socket" yes "$([ -S "$sock_a" ] && echo yes || echo no)"
check "a's socket fits a socket address" yes "$([ ${#sock_a} -le 107 ] && echo yes || echo no)"
check "a and b have sockets of their own" yes "$([ "$sock_a" != "$sock_b" ] && [ -S "$sock_b" ] && echo yes || echo no)"
check "the runtime folder is private" 700 "$(stat -c %a "$XDG_RUNTIME_DIR/quoma")"

call create_mariadb_database "$(record "$a"),\"databaseName\":\"made_here\""
check "a: create" true "$(reply_field 'r["success"]')"
call list_mariadb_databases "$(record "$a")"
check "a: listed" true "$(reply_field '"made_here" in r["data"]["databases"]')"
check "a: made on a's server" yes "$([ -d "$(folder "$a")/data/made_here" ] && echo yes || echo no)"
call list_mariadb_tables "$(record "$a"),\"databaseName\":\"made_here\""
check "a: tables listed" true "$(reply_field 'r["success"]')"

# A link at a's socket to b's: a's server still holds its socket, but b answers there.
rm "$sock_a" && ln -s "$sock_b" "$sock_a"
refused_by_peer "a link at a's socket" "$a" stolen
# A restart gives a its own socket again.
call restart_mariadb_service "$(record "$a")"
check "a: restart" true "$(reply_field 'r["success"]')"
check "a: its socket again" yes "$([ -S "$sock_a" ] && [ ! -L "$sock_a" ] && echo yes || echo no)"
call create_mariadb_database "$(record "$a"),\"databaseName\":\"made_again\""
check "a: create after the restart" true "$(reply_field 'r["success"]')"
check "a: made on a's server again" yes "$([ -d "$(folder "$a")/data/made_again" ] && echo yes || echo no)"
check "a: the record's link laid again" "$sock_a" "$(readlink "$(folder "$a")/tmp/mysql.sock")"
# The record's link pointed at b's socket: the client does not go through it.
ln -sfn "$sock_b" "$(folder "$a")/tmp/mysql.sock"
call create_mariadb_database "$(record "$a"),\"databaseName\":\"past_the_link\""
check "a's link elsewhere: create" true "$(reply_field 'r["success"]')"
check "a's link elsewhere: made on a's server" yes "$([ -d "$(folder "$a")/data/past_the_link" ] && echo yes || echo no)"
check "a's link elsewhere: nothing on b's" "" "$(as_root "$sock_b" pw 'SHOW DATABASES' | grep -x past_the_link)"
call stop_mariadb_service "$(record "$a")"
check "a: stop" true "$(reply_field 'r["success"]')"

# A server started as an older release started it, from a short root: my.cnf alone, its
# socket in the record's folder.
export HOME=$TMPDIR/short
mkdir -p "$HOME/.quoma/services/mariadb"
cp -a "$long_install" "$HOME/.quoma/services/mariadb/"
INSTALL=$HOME/.quoma/services/mariadb/10.11.6
store c1
call initialize_mariadb "$(record c1),\"rootPassword\":\"pw\",\"port\":\"3403\""
check "c1: initialise" true "$(reply_field 'r["success"]')"
store_password c1 "$(meta c1 3403)"
# A runtime folder others can enter holds no socket: the start is refused, saying why.
chmod 755 "$XDG_RUNTIME_DIR/quoma"
call start_mariadb_service "$(record c1)"
check "an open runtime folder: start refused" false "$(reply_field 'r["success"]')"
check_has "an open runtime folder: why" "的权限是 755，其他用户可以进入" "$(reply_field 'r["message"]')"
check "an open runtime folder: nothing runs" false "$(running c1)"
chmod 700 "$XDG_RUNTIME_DIR/quoma"
"$INSTALL/bin/mysqld" --defaults-file="$(folder c1)/my.cnf" >"$TMPDIR/old-server.log" 2>&1 &
c1_running() { [ "$(running c1)" = true ]; }
wait_until 120 c1_running || { echo "FAIL the server started by hand is not seen"; fail=1; }
wait_until 120 as_root "$(folder c1)/tmp/mysql.sock" pw 'SELECT 1' || { echo "FAIL c1 does not answer"; fail=1; }
call create_mariadb_database "$(record c1),\"databaseName\":\"old_here\""
check "an older release's server: create" true "$(reply_field 'r["success"]')"
check "an older release's server: made there" yes "$([ -d "$(folder c1)/data/old_here" ] && echo yes || echo no)"
rm "$(folder c1)/tmp/mysql.sock" && ln -s "$sock_b" "$(folder c1)/tmp/mysql.sock"
refused_by_peer "a link at an older release's socket" c1 stolen_old
call stop_mariadb_service "$(record c1)"
check "c1: stop" true "$(reply_field 'r["success"]')"

export HOME=$long
call stop_mariadb_service "$(record "$b")"
check "b: stop" true "$(reply_field 'r["success"]')"
finish "mariadb: sockets in the runtime folder, reached only through their own server"
