#!/usr/bin/env bash
# One lifecycle per MariaDB record, with the real server: what may not happen while it
# runs is refused, a pid file naming someone else's process finds nothing, concurrent
# starts, restarts, first starts and resets of one record leave one server, and an
# initialisation killed half-way leaves no server behind and is redone by the next one.
# The rounds run at once, each on records of its own and a port of its own.
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz

# servers <env id>: the pids carrying the record's own option file.
# ("[m]y" keeps grep's own command line from matching.)
servers() {
  grep -lzx -- "--defaults-file=$(folder "$1")/[m]y\.cnf" /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3
}
count() { servers "$1" | grep -c . || true; }
# both <command A> <command B> <env id> [extra json for B]: runs the two calls at once,
# each in a process of its own; their replies in $reply_a and $reply_b.
both() {
  printf '%s %s\n' "$1" "{$(record "$3")}" | "$INVOKE" --lines >"$TMPDIR/a-$3" 2>>"$MF_LOG" &
  local a=$!
  printf '%s %s\n' "$2" "{$(record "$3")${4:-}}" | "$INVOKE" --lines >"$TMPDIR/b-$3" 2>>"$MF_LOG" &
  wait "$a" $!
  reply_a=$(cat "$TMPDIR/a-$3") reply_b=$(cat "$TMPDIR/b-$3")
}
ok() { printf '%s' "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["success"])'; }
# said <name>: the last reply's message, when a check of it failed.
said() { [ "$fail" = 0 ] || printf '  %s: %s\n' "$1" "$(reply_field 'r["message"]')"; }
stop_quietly() { call stop_mariadb_service "$(record "$1")"; }
# A chain of rounds runs in a subshell: its failures are printed there and its exit
# status carries them back.

call download_mariadb "\"version\":\"$VERSION\""
check "download" true "$(reply_field 'r["success"]')"
store e1
store e2
call start_mariadb_service "$(record e1)"
check "first start" true "$(reply_field 'r["success"]')"

# While e1 runs: no deletion, no deactivation, nothing removed.
call delete_service_data "$(record e1)"
check_has "delete record refused" "正在运行" "$(reply_field 'r["message"]')"
call delete_service '"serviceType":"mariadb","version":"'"$VERSION"'"'
check_has "delete version refused" "正在运行" "$(reply_field 'r["message"]')"
call deactive_service_data "$(record e1)"
check_has "deactivation refused" "停用失败" "$(reply_field 'r["message"]')"
[ -f "$(folder e1)/my.cnf" ] && [ -x "$INSTALL/bin/mysqld" ] || { echo "FAIL a file went under a running server"; fail=1; }
check "e1 still runs" 1 "$(count e1)"

# A pid file naming another record's server, a client and an unrelated process: none of
# them is e1's server, and no stop reaches them.
stale_pid_files() {
  call start_mariadb_service "$(record e2)"
  check "e2 runs" true "$(reply_field 'r["success"]')"
  sql e2 "SELECT SLEEP(60)" >/dev/null 2>&1 &
  local client=$! unrelated who
  sleep 300 &
  unrelated=$!
  wait_until 60 pgrep -P "$client"
  for who in "$(server_pid_of e2)" "$(pgrep -P "$client" || echo "$client")" "$unrelated"; do
    echo "$who" >"$(folder e1)/tmp/mysql.pid"
    check "pid file naming $who: status" false "$(running e1)"
    call stop_mariadb_service "$(record e1)"
    check "pid file naming $who: stop" false "$(reply_field 'r["success"]')"
    kill -0 "$who" 2>/dev/null || { echo "FAIL process $who was stopped"; fail=1; }
  done
  call start_mariadb_service "$(record e1)"
  check "start beside a stale pid file" "true 1" "$(reply_field 'r["success"]') $(count e1)"
  stop_quietly e1
  stop_quietly e2
  kill "$unrelated" "$client" 2>/dev/null
  exit "$fail"
}

# both_first <env id> <port>: two first starts of a record at once, the port waiting in
# its metadata for the initialisation; replies in $reply_a and $reply_b.
both_first() {
  local meta="{\"MARIADB_PORT\":\"$2\"}"
  store "$1" "$meta"
  printf '%s %s\n' start_mariadb_service "{$(record "$1" "$meta")}" | "$INVOKE" --lines >"$TMPDIR/a-$1" 2>>"$MF_LOG" &
  local a=$!
  printf '%s %s\n' start_mariadb_service "{$(record "$1" "$meta")}" | "$INVOKE" --lines >"$TMPDIR/b-$1" 2>>"$MF_LOG" &
  wait "$a" $!
  reply_a=$(cat "$TMPDIR/a-$1") reply_b=$(cat "$TMPDIR/b-$1")
}

# Races on one record, ten rounds each, every round on records of its own: start||start,
# restart||restart and start||reset of r<round> (port 3310+round), and first
# start||first start of f<round> (port 3340+round).
race_round() {
  local r="r$1" f="f$1" port=$((3310 + $1))
  store "$r"
  call initialize_mariadb "$(record "$r"),\"rootPassword\":\"\",\"port\":\"$port\""
  check "$r: initialised" true "$(reply_field 'r["success"]')"
  said "$r: initialise"
  both start_mariadb_service start_mariadb_service "$r"
  check "start||start $1: replies" "True True" "$(ok "$reply_a") $(ok "$reply_b")"
  [ "$fail" = 0 ] || echo "  $reply_a $reply_b"
  check "start||start $1: one server" 1 "$(count "$r")"
  both restart_mariadb_service restart_mariadb_service "$r"
  check "restart||restart $1: replies" "True True" "$(ok "$reply_a") $(ok "$reply_b")"
  check "restart||restart $1: one server" 1 "$(count "$r")"
  stop_quietly "$r"
  check "stop $1" "true 0" "$(reply_field 'r["success"]') $(count "$r")"
  both start_mariadb_service initialize_mariadb "$r" ",\"rootPassword\":\"\",\"port\":\"$port\",\"reset\":true"
  check "start||reset $1: start" True "$(ok "$reply_a")"
  check "start||reset $1: one server" "1 true" "$(count "$r") $(running "$r")"
  stop_quietly "$r"
  check "stop after start||reset $1" "true 0" "$(reply_field 'r["success"]') $(count "$r")"
  both_first "$f" $((3340 + $1))
  check "first start||first start $1: replies" "True True" "$(ok "$reply_a") $(ok "$reply_b")"
  [ "$fail" = 0 ] || echo "  $reply_a $reply_b"
  check "first start||first start $1: one server" 1 "$(count "$f")"
  stop_quietly "$f"
  check "first start||first start $1: stop" "true 0" "$(reply_field 'r["success"]') $(count "$f")"
  exit "$fail"
}

# An initialisation killed at a random moment, the application alone or with its
# children: no server stays, the next initialisation redoes the folder and its password
# works. Each round has a record and a port of its own.
killed_round() {
  local k="k$1" pw="pw-$1" app again
  store "$k"
  setsid "$INVOKE" initialize_mariadb "{$(record "$k"),\"rootPassword\":\"gone\",\"reset\":true}" >/dev/null 2>>"$MF_LOG" &
  app=$!
  sleep "$(python3 -c 'import random; print(random.uniform(0.3, 5))')"
  if [ $(($1 % 2)) = 0 ]; then kill -9 -- "-$app" 2>/dev/null; else kill -9 "$app" 2>/dev/null; fi
  wait "$app" 2>/dev/null
  wait_until 60 test "$(count "$k")" = 0 || { echo "FAIL round $1: a server outlived its initialisation"; servers "$k"; fail=1; }
  # A run killed half-way counts as not initialised; one that finished first needs a reset.
  again=
  [ -e "$(folder "$k")/.initialising" ] || again=',"reset":true'
  call initialize_mariadb "$(record "$k"),\"rootPassword\":\"$pw\",\"port\":\"$((3330 + $1))\"$again"
  check "killed init $1: redone" true "$(reply_field 'r["success"]')"
  check "killed init $1: no private folder of a killed run left" "" "$(ls -A "$(folder "$k")/tmp")"
  call start_mariadb_service "$(record "$k")"
  check "killed init $1: start" true "$(reply_field 'r["success"]')"
  check "killed init $1: the password asked for works" 1 \
    "$(MYSQL_PWD=$pw "$INSTALL/bin/mysql" --no-defaults -uroot --socket="$(folder "$k")/tmp/mysql.sock" -N -e 'SELECT 1' 2>&1)"
  stop_quietly "$k"
  exit "$fail"
}

stop_quietly e1
sed -i 's/^port = 3306$/port = 3307/' "$(folder e1)/my.cnf"
chains=()
(stale_pid_files) &
chains+=($!)
for round in 1 2 3 4 5 6 7 8 9 10; do
  (race_round "$round") &
  chains+=($!)
done
for round in 1 2 3 4; do
  (killed_round "$round") &
  chains+=($!)
done
for chain in "${chains[@]}"; do wait "$chain" || fail=1; done
check "no private folder of a killed run in the temporary folder" "" "$(ls -A "$TMPDIR" | grep '^quoma-mysql-')"

# Nothing comes back by itself: once no program of ours or of the server runs (nothing is
# left that could start one), no server of any record runs.
starters_gone "$QUOMA_BINARY_DIR/quoma" "$INSTALL/"
all=(e1 e2 k1 k2 k3 k4)
for round in 1 2 3 4 5 6 7 8 9 10; do all+=("r$round" "f$round"); done
check "nothing runs after the stops" "" "$(for e in "${all[@]}"; do servers "$e"; done)"
check "no zombie" 0 "$(zombies)"

# Stopped, the record can go.
call delete_service_data "$(record e2)"
check "delete record once stopped" true "$(reply_field 'r["success"]')"
[ -e "$(folder e2)" ] && { echo "FAIL e2's folder stayed"; fail=1; }
finish "mariadb lifecycle"
