#!/usr/bin/env bash
# One lifecycle per MariaDB record, with the real server: what may not happen while it
# runs is refused, a pid file naming someone else's process finds nothing, concurrent
# starts, restarts, first starts and resets of one record leave one server, and an
# initialisation killed half-way leaves no server behind and is redone by the next one.
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz

# servers <env id>: the pids carrying the record's own option file.
servers() {
  local arg="--defaults-file=$(folder "$1")/my.cnf" p
  for p in /proc/[0-9]*; do
    tr '\0' '\n' <"$p/cmdline" 2>/dev/null | grep -qxF -- "$arg" && echo "${p#/proc/}"
  done
}
count() { servers "$1" | grep -c . || true; }
# both <command A> <command B> <env id> [extra json for B]: runs the two calls at once,
# each in a process of its own; their replies in $reply_a and $reply_b.
both() {
  printf '%s %s\n' "$1" "{$(record "$3")}" | "$INVOKE" --lines >"$TMPDIR/a" 2>>"$MF_LOG" &
  local a=$!
  printf '%s %s\n' "$2" "{$(record "$3")${4:-}}" | "$INVOKE" --lines >"$TMPDIR/b" 2>>"$MF_LOG" &
  wait "$a" $!
  reply_a=$(cat "$TMPDIR/a") reply_b=$(cat "$TMPDIR/b")
}
ok() { printf '%s' "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["success"])'; }
stop_quietly() { call stop_mariadb_service "$(record "$1")"; }

call download_mariadb "\"version\":\"$VERSION\""
check "download" true "$(reply_field 'r["success"]')"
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

# Races on one record, ten rounds each: one server, replies that agree with it.
for round in 1 2 3 4 5 6 7 8 9 10; do
  stop_quietly e1
  both start_mariadb_service start_mariadb_service e1
  check "start||start $round: replies" "True True" "$(ok "$reply_a") $(ok "$reply_b")"
  check "start||start $round: one server" 1 "$(count e1)"
  both restart_mariadb_service restart_mariadb_service e1
  check "restart||restart $round: replies" "True True" "$(ok "$reply_a") $(ok "$reply_b")"
  check "restart||restart $round: one server" 1 "$(count e1)"
  stop_quietly e1
  check "stop $round" "true 0" "$(reply_field 'r["success"]') $(count e1)"
  both start_mariadb_service initialize_mariadb e1 ',"rootPassword":"","reset":true'
  check "start||reset $round: start" True "$(ok "$reply_a")"
  check "start||reset $round: one server" "1 true" "$(count e1) $(running e1)"
  stop_quietly e1  # the new records take its port
  both start_mariadb_service start_mariadb_service "f$round"
  check "first start||first start $round: replies" "True True" "$(ok "$reply_a") $(ok "$reply_b")"
  check "first start||first start $round: one server" 1 "$(count "f$round")"
  stop_quietly "f$round"
done
stop_quietly e1
sleep 10
check "nothing runs 10 s after the stops" "" "$(for e in e1 f1 f2 f3 f4 f5 f6 f7 f8 f9 f10; do servers $e; done)"
check "no zombie" 0 "$(zombies)"

# A pid file naming another record's server, a client and an unrelated process: none of
# them is e1's server, and no stop reaches them.
sed -i 's/^port = 3306$/port = 3307/' "$(folder e1)/my.cnf"
call start_mariadb_service "$(record e2)"
check "e2 runs" true "$(reply_field 'r["success"]')"
sql e2 "SELECT SLEEP(60)" >/dev/null 2>&1 &
client=$!
sleep 300 &
unrelated=$!
sleep 0.5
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

# Initialisations killed at random moments, the application alone or with its children:
# no server stays, the next initialisation redoes the folder and its password works.
for round in 1 2 3 4; do
  pw="pw-$round"
  setsid "$INVOKE" initialize_mariadb "{$(record k),\"rootPassword\":\"gone\",\"reset\":true}" >/dev/null 2>>"$MF_LOG" &
  app=$!
  sleep "$(python3 -c 'import random; print(random.uniform(0.3, 5))')"
  if [ $((round % 2)) = 0 ]; then kill -9 -- "-$app" 2>/dev/null; else kill -9 "$app" 2>/dev/null; fi
  wait "$app" 2>/dev/null
  wait_until 10 test "$(count k)" = 0 || { echo "FAIL round $round: a server outlived its initialisation"; servers k; fail=1; }
  # A run killed half-way counts as not initialised; one that finished first needs a reset.
  again=
  [ -e "$(folder k)/.initialising" ] || again=',"reset":true'
  call initialize_mariadb "$(record k),\"rootPassword\":\"$pw\"$again"
  check "killed init $round: redone" true "$(reply_field 'r["success"]')"
  call start_mariadb_service "$(record k)"
  check "killed init $round: start" true "$(reply_field 'r["success"]')"
  check "killed init $round: the password asked for works" 1 \
    "$(MYSQL_PWD=$pw "$INSTALL/bin/mysql" --no-defaults -uroot --socket="$(folder k)/tmp/mysql.sock" -N -e 'SELECT 1' 2>&1)"
  stop_quietly k
done

# Stopped, the record can go.
call delete_service_data "$(record e2)"
check "delete record once stopped" true "$(reply_field 'r["success"]')"
[ -e "$(folder e2)" ] && { echo "FAIL e2's folder stayed"; fail=1; }
finish "mariadb lifecycle"
