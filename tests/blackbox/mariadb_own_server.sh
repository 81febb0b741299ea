#!/usr/bin/env bash
# MariaDB with the real server from the rig: the client commands reach only the record's
# own server (a foreign mariadbd on the record's port, with the same password and with
# another, gets no connection and nothing made), and a starting server is waited for,
# never ended (a start killed as mysqld appears, mysqld slowed by stop/continue cycles, a
# second start meanwhile; a server not ready by the readiness limit; one frozen).
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz

env=c1
f=$(folder $env)
meta='{"MARIADB_ROOT_PASSWORD":"pw1","MARIADB_PORT":3391}'
store $env
call download_mariadb '"version":"10.11.6"'
check "download" true "$(reply_field 'r["success"]')"
kill "$server_pid" && wait "$server_pid" 2>/dev/null
server_pid=
call initialize_mariadb "$(record $env),\"rootPassword\":\"pw1\",\"port\":\"3391\""
check "initialise" true "$(reply_field 'r["success"]')"
store_password $env "$meta"

# The record's server stopped; a foreign one, from a copy of its data, on its port.
foreign=$TMPDIR/foreign
mkdir -p "$foreign/tmp" "$foreign/logs"
cp -a "$f/data" "$foreign/data"
sed -e "s#$f/#$foreign/#g" -e 's/^general_log = 0$/general_log = 1/' "$f/my.cnf" >"$foreign/my.cnf"
"$INSTALL/bin/mysqld" --defaults-file="$foreign/my.cnf" >"$foreign/out.log" 2>&1 &
foreign_pid=$!
foreign_sql() { MYSQL_PWD=$1 "$INSTALL/bin/mysql" --no-defaults -uroot --socket="$foreign/tmp/mysql.sock" -N -e "$2"; }
wait_until 120 foreign_sql pw1 'SELECT 1' || { echo "FAIL the foreign server did not start"; cat "$foreign/out.log"; fail=1; }
general=$foreign/logs/mariadb.log
marks=0
# The foreign server's logins up to a marker query of ours, which it logs after any
# login that came before it.
logins_so_far() {
  marks=$((marks + 1))
  foreign_sql "$1" "SELECT 'mark-$marks'" >/dev/null
  wait_until 30 grep -q "mark-$marks" "$general"
  grep -c "Connect" "$general"
}
refused_everywhere() {  # label password
  local before after cmd
  before=$(logins_so_far "$2")
  for cmd in list_mariadb_databases create_mariadb_database list_mariadb_tables open_mariadb_client; do
    call "$cmd" "$(record $env "$meta"),\"databaseName\":\"wrong_place\""
    check "$1: $cmd refused" "false" "$(reply_field 'r["success"]')"
    check_has "$1: $cmd says the record's server is not running" "MariaDB 服务未运行" "$(reply_field 'r["message"]')"
  done
  after=$(logins_so_far "$2")
  # The marker's own login is the only one between the two counts.
  check "$1: no login reached the foreign server" "$((before + 1))" "$after"
  check "$1: nothing made there" no "$([ -d "$foreign/data/wrong_place" ] && echo yes || echo no)"
}
refused_everywhere "same password" pw1
foreign_sql pw1 "ALTER USER root@localhost IDENTIFIED BY 'other'"
refused_everywhere "another password" other
kill "$foreign_pid" && wait "$foreign_pid" 2>/dev/null

# The record's server answers them all once it runs.
call start_mariadb_service "$(record $env)"
check "start" true "$(reply_field 'r["success"]')"
call create_mariadb_database "$(record $env),\"databaseName\":\"right_place\""
check "create on the record's server" true "$(reply_field 'r["success"]')"
[ -d "$f/data/right_place" ] || { echo "FAIL the database is not in the record's data folder"; fail=1; }
call open_mariadb_client "$(record $env '{"MARIADB_ROOT_PASSWORD":"caller"}')"
check "the connection string: the stored password and port" "mysql://root:pw1@127.0.0.1:3391" \
  "$(reply_field 'r["data"]["connectionString"]')"
call stop_mariadb_service "$(record $env)"
check "stop" true "$(reply_field 'r["success"]')"

servers() { pgrep -f -- "--defaults-file=$f/my.cnf" || true; }
# start_in_background [env assignments]: a start through its own process, its reply in
# $TMPDIR/reply; the mysqld it launched, stopped by SIGSTOP as soon as it appears, in $first.
start_in_background() {
  env "$@" "$INVOKE" start_mariadb_service "{$(record $env)}" >"$TMPDIR/reply" 2>>"$MF_LOG" &
  app=$!
  first=
  for _ in $(seq 6000); do
    first=$(servers | head -1)
    [ -n "$first" ] && break
    sleep 0.01
  done
  [ -n "$first" ] && kill -STOP "$first"
}
state() {
  call get_mariadb_service_status "$(record $env)"
  reply_field 'r["data"]["state"]'
}

# A start killed as mysqld appears; mysqld slowed by stop/continue cycles for 15 s and a
# second start meanwhile: the second waits for the same mysqld and ends nothing.
start_in_background
[ -n "$first" ] || { echo "FAIL no mysqld appeared"; fail=1; }
kill -9 "$app" 2>/dev/null
wait "$app" 2>/dev/null
(
  end=$((SECONDS + 15))
  while [ $SECONDS -lt $end ]; do
    kill -STOP "$first"; sleep 0.4
    kill -CONT "$first"; sleep 0.2
  done
  kill -CONT "$first"
) &
cycles=$!
call start_mariadb_service "$(record $env)"
check "a second start meanwhile: success" true "$(reply_field 'r["success"]')"
check "a second start meanwhile: nothing ended" false "$(reply_field '"已结束" in r["message"]')"
wait "$cycles"
check "the same mysqld survives" "$first" "$(servers)"
call list_mariadb_databases "$(record $env)"
check "it answers afterwards" true "$(reply_field '"right_place" in r["data"]["databases"]')"
call stop_mariadb_service "$(record $env)"
check "stop after the cycles" true "$(reply_field 'r["success"]')"
check "no server left" "" "$(servers)"

# A server not ready by the readiness limit (shortened here): left running, told as
# starting (not answering while it is frozen), waited for by the next start, ended by a stop.
start_in_background QUOMA_READY_LIMIT_SECONDS=2
wait "$app"
reply=$(cat "$TMPDIR/reply")
check "past the limit: success" true "$(reply_field 'r["success"]')"
check_has "past the limit: still starting, the limit named" "2 秒内没有就绪，仍在启动" "$(reply_field 'r["message"]')"
check "past the limit: still running" "$first" "$(servers)"
check "frozen: not answering" notAnswering "$(state)"
call start_mariadb_service "$(record $env)"
check_has "a start of a frozen server: not answering" "没有响应" "$(reply_field 'r["message"]')"
check "a start of a frozen server ends nothing" "$first" "$(servers)"
kill -CONT "$first"
s=$(state)
case $s in starting | running) ;; *) echo "FAIL the server let go is told as $s"; fail=1 ;; esac
wait_until 120 test "$(state)" = running || { echo "FAIL the server never answered: $(state)"; fail=1; }
call start_mariadb_service "$(record $env)"
check "the next start: success" true "$(reply_field 'r["success"]')"
check "the next start: the same server" "$first" "$(servers)"
call stop_mariadb_service "$(record $env)"
check "a stop ends it" "" "$(servers)"

finish "mariadb: own server only, starting servers waited for"
