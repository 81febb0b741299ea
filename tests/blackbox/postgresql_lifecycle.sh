#!/usr/bin/env bash
# One lifecycle per PostgreSQL record, with Debian's real server: what may not happen while
# it runs is refused, a postmaster.pid naming someone else's process finds nothing,
# concurrent starts, restarts and first starts leave one server per folder, a first start
# killed during initdb is redone by the next, and a stop that has to kill (a hanging
# archive command) ends every process of the cluster and says so. The command line's
# environment delete is refused while a server of the environment runs. The rounds run
# at once, each on records (and ports) of its own.
# needs-rig: postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

version=15.6
work=$(mktemp -d)
log=$work/invoke.log
serve_postgresql_archives "$work"
install="$HOME/.quoma/services/postgresql/$version"
envs="$HOME/.quoma/envs"

port_for() {  # env -> a port of its own: e<n>, r<n> and k<n> by number, any other 5600
  [[ $1 =~ ^([erk])([0-9]+)$ ]] || { echo 5600; return; }
  case ${BASH_REMATCH[1]} in
    e) echo $((5500 + BASH_REMATCH[2])) ;;
    r) echo $((5510 + BASH_REMATCH[2])) ;;
    k) echo $((5550 + BASH_REMATCH[2])) ;;
  esac
}
record() {  # env -> the call's environment and record
  local p
  p=$(port_for "$1")
  printf '"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":%s},"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$version" "$p"
}
port_of() { port_for "$1"; }
call() {
  [ "$1" = save_service_data ] && mkdir -p "$HOME/.quoma/envs/$2"  # the environment, as the page makes it first
  reply=$(printf '%s {%s%s}\n' "$1" "$(record "$2")" "${3:-}" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
}
both() {  # command env: two calls at once, each in a process of its own
  printf '%s {%s}\n' "$1" "$(record "$2")" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines >"$work/a-$2" 2>>"$log" &
  local a=$!
  printf '%s {%s}\n' "$1" "$(record "$2")" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines >"$work/b-$2" 2>>"$log" &
  wait "$a" $!
  replies="$(json "$(cat "$work/a-$2")" 'j["success"]') $(json "$(cat "$work/b-$2")" 'j["success"]')"
}
data() { echo "$envs/$1/postgresql/$version/data"; }
# The processes working in the record's data folder: the postmaster and its children.
cluster() {  # env...
  local names=() e
  for e in "$@"; do names+=(${names[0]+-o} -lname "$(realpath -m "$(data "$e")")"); done
  find /proc/[0-9]*/cwd -maxdepth 0 \( "${names[@]}" \) 2>/dev/null | cut -d/ -f3
}
initdb_of() { pgrep -f "initdb -D $(data "$1")"; }
running() { call get_postgresql_service_status "$1"; json "$reply" 'j["data"]["isRunning"]'; }
sql() { "$install/bin/psql" -X -q -t -A -h 127.0.0.1 -p "$(port_of "$1")" -d postgres -c "$2" 2>&1; }

reply=$(printf 'download_postgresql {"version":"%s"}\n' "$version" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
wait_until 120 test -x "$install/bin/postgres" || { echo "FAIL install"; exit 1; }

# Guards while e1 runs. The server commands work on the record as stored: every record
# a round uses is stored first, as the page's are.
call save_service_data e1
call save_service_data e2
call start_postgresql_service e1
check "start e1" true "$(json "$reply" 'j["success"]')"
call delete_service_data e1
check "delete record refused" false "$(json "$reply" 'j["success"]')"
reply=$(printf 'delete_service {"serviceType":"postgresql","version":"%s"}\n' "$version" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
check "delete version refused" false "$(json "$reply" 'j["success"]')"
call set_postgresql_data_path e1 ',"dataPath":"/tmp/elsewhere"'
check "data path change refused" false "$(json "$reply" 'j["success"]')"
call deactive_service_data e1
check "deactivation refused" false "$(json "$reply" 'j["success"]')"
check "nothing removed" yes "$([ -f "$(data e1)/PG_VERSION" ] && [ -x "$install/bin/postgres" ] && echo yes)"

# The command line's environment delete (the launcher hands it to the window program,
# which knows the servers): refused while a server of the environment runs, naming it.
quoma=$QUOMA_BINARY_DIR/quoma
"$quoma" env create lc >/dev/null
lc=$("$quoma" env list | sed -n 's/.* lc (\(.*\))$/\1/p')
call save_service_data "$lc"
call start_postgresql_service "$lc"
check "start in lc" true "$(json "$reply" 'j["success"]')"
out=$("$quoma" env delete lc 2>&1)
code=$?
check "env delete while running: refused" 1 "$code"
case $out in *"PostgreSQL $version (环境 $lc) 正在运行 (pid "*) ;; *) echo "FAIL env delete names no server: $out"; failed=1 ;; esac
check "env delete while running: nothing removed" "yes yes" \
  "$([ -f "$(data "$lc")/PG_VERSION" ] && echo yes) $("$quoma" env list | grep -q " lc (" && echo yes)"
call stop_postgresql_service "$lc"
out=$("$quoma" env delete lc 2>&1)
check "env delete once stopped" "0 gone" "$? $([ -e "$envs/$lc" ] || echo gone)"

# A postmaster.pid naming another record's server, a client and an unrelated process.
call stop_postgresql_service e1
call start_postgresql_service e2
"$install/bin/psql" -X -h 127.0.0.1 -p "$(port_of e2)" -d postgres -c 'select pg_sleep(60)' >/dev/null 2>&1 &
client=$!
sleep 300 &
unrelated=$!
wait_until 60 sh -c "$install/bin/psql -X -h 127.0.0.1 -p $(port_of e2) -d postgres -tAc \"select count(*) from pg_stat_activity where query like 'select pg_sleep%'\" | grep -qx 1"
for who in "$(head -n1 "$(data e2)/postmaster.pid")" "$client" "$unrelated"; do
  printf '%s\n%s\n' "$who" "$(data e1)" >"$(data e1)/postmaster.pid"
  check "postmaster.pid naming $who: status" false "$(running e1)"
  call stop_postgresql_service e1
  kill -0 "$who" 2>/dev/null || { echo "FAIL process $who was signalled"; failed=1; }
done
call start_postgresql_service e1
check "start beside a stale postmaster.pid" "true 1" "$(json "$reply" 'j["success"]') $(sql e1 'select 1')"
kill "$client" "$unrelated" 2>/dev/null
call stop_postgresql_service e1
call stop_postgresql_service e2

# Ten rounds of each race, at once, each round on a record of its own (every record has
# a port of its own): first start||first start, then start||start and restart||restart.
race_round() {
  local r="r$1"
  call save_service_data "$r"
  both start_postgresql_service "$r"
  check "first start||first start $1" "true true 1" "$replies $(sql "$r" 'select 1')"
  call stop_postgresql_service "$r"
  check "stop after first starts $1" "true " "$(json "$reply" 'j["success"]') $(cluster "$r")"
  both start_postgresql_service "$r"
  check "start||start $1" "true true 1" "$replies $(sql "$r" 'select 1')"
  both restart_postgresql_service "$r"
  check "restart||restart $1" "true true 1" "$replies $(sql "$r" 'select 1')"
  call stop_postgresql_service "$r"
  check "stop $1" "true " "$(json "$reply" 'j["success"]') $(cluster "$r")"
  exit "$failed"
}
nothing_of() { [ -z "$(cluster "$1"; initdb_of "$1")" ]; }
# A first start killed during initdb: no initdb or server stays, the next start redoes it.
killed_round() {
  local k="k$1" app
  call save_service_data "$k"
  setsid "$QUOMA_BINARY_DIR/quoma-invoke" start_postgresql_service "{$(record "$k")}" >/dev/null 2>>"$log" &
  app=$!
  sleep "$(python3 -c 'import random; print(random.uniform(0.1, 1.0))')"
  if [ "$1" = 2 ]; then kill -9 -- "-$app" 2>/dev/null; else kill -9 "$app" 2>/dev/null; fi
  wait "$app" 2>/dev/null
  wait_until 60 nothing_of "$k"
  check "killed first start $1: nothing left" "" "$(cluster "$k"; initdb_of "$k")"
  call start_postgresql_service "$k"
  check "killed first start $1: redone" "true 1" "$(json "$reply" 'j["success"]') $(sql "$k" 'select 1')"
  call stop_postgresql_service "$k"
  exit "$failed"
}
# A hanging archive command: the stop has to kill, ends every process of the cluster and
# says so; the next start succeeds.
hanging_archive() {
  printf "archive_mode = on\narchive_command = 'sleep 1000'\n" >>"$(data e1)/postgresql.conf"
  call start_postgresql_service e1
  sql e1 'select pg_switch_wal()' >/dev/null; sql e1 'create table t(v int); insert into t values (1)' >/dev/null
  sql e1 'select pg_switch_wal()' >/dev/null
  wait_until 60 pgrep -f 'sleep 1000' >/dev/null || echo "note: the archive command did not start"
  reply=$(printf 'stop_postgresql_service {%s}\n' "$(record e1)" | QUOMA_STOP_GRACE_SECONDS=3 "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
  check "stop that had to kill" "true yes" "$(json "$reply" 'j["success"]') $(json "$reply" 'j["message"]' | grep -q 强制 && echo yes)"
  check "no process of the cluster left" "" "$(cluster e1; pgrep -f 'sleep 1000')"
  sed -i '/^archive_/d' "$(data e1)/postgresql.conf"
  call start_postgresql_service e1
  check "next start" "true 1" "$(json "$reply" 'j["success"]') $(sql e1 'select v from t')"
  call stop_postgresql_service e1
  exit "$failed"
}
chains=()
(hanging_archive) &
chains+=($!)
for round in 1 2 3 4 5 6 7 8 9 10; do
  (race_round "$round") &
  chains+=($!)
done
for round in 1 2 3; do
  (killed_round "$round") &
  chains+=($!)
done
for chain in "${chains[@]}"; do wait "$chain" || failed=1; done
# Nothing comes back by itself: once no program of ours or of the server runs (nothing is
# left that could start one), no process of any cluster runs.
starters_gone "$QUOMA_BINARY_DIR/quoma" "$install/"
check "nothing runs after the stops" "" "$(cluster e1 e2 k1 k2 k3 r{1..10})"
check "no zombie" "" "$(grep -ls '^State:.*Z' /proc/[0-9]*/status 2>/dev/null)"

if [ $failed -ne 0 ]; then tail -n 30 "$log"; exit 1; fi
echo "postgresql lifecycle: all checks passed"
