#!/usr/bin/env bash
# One lifecycle per PostgreSQL record, with Debian's real server: what may not happen while
# it runs is refused, a postmaster.pid naming someone else's process finds nothing,
# concurrent starts, restarts and first starts leave one server per folder, a first start
# killed during initdb is redone by the next, and a stop that has to kill (a hanging
# archive command) ends every process of the cluster and says so.
# needs-rig: postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

version=15.6
work=$(mktemp -d)
log=$work/invoke.log
failed=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failed=1
  fi
}
json() { printf '%s' "$1" | python3 -c 'import json,sys; j=json.load(sys.stdin); v=eval(sys.argv[1]); print(v if isinstance(v,str) else json.dumps(v,ensure_ascii=False))' "$2"; }
serve_folder "$QUOMA_RIG_DIR/postgresql/www" "$work/server.log"
cat >"$work/sources.json" <<JSON
{"services": {"postgresql": {"urls": ["http://127.0.0.1:$port/{archive}"],
                             "sha256List": "http://127.0.0.1:$port/{archive}.sha256"}}}
JSON
export QUOMA_SOURCES="$work/sources.json"
install="$HOME/.quoma/services/postgresql/$version"
envs="$HOME/.quoma/envs"

record() {  # env -> the call's environment and record, each env on its own port
  local p=$((5432 + ${#1} + $(printf '%s' "$1" | cksum | cut -c1-2) % 50))
  printf '"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":%s},"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$version" "$p"
}
port_of() { record "$1" | sed 's/.*"PGPORT":\([0-9]*\).*/\1/'; }
call() { reply=$(printf '%s {%s%s}\n' "$1" "$(record "$2")" "${3:-}" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log"); }
both() {  # command env: two calls at once, each in a process of its own
  printf '%s {%s}\n' "$1" "$(record "$2")" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines >"$work/a" 2>>"$log" &
  local a=$!
  printf '%s {%s}\n' "$1" "$(record "$2")" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines >"$work/b" 2>>"$log" &
  wait "$a" $!
  replies="$(json "$(cat "$work/a")" 'j["success"]') $(json "$(cat "$work/b")" 'j["success"]')"
}
data() { echo "$envs/$1/postgresql/$version/data"; }
# The processes working in the record's data folder: the postmaster and its children.
cluster() {
  local d p
  d=$(realpath -m "$(data "$1")")
  for p in /proc/[0-9]*; do [ "$(readlink "$p/cwd" 2>/dev/null)" = "$d" ] && echo "${p#/proc/}"; done
}
running() { call get_postgresql_service_status "$1"; json "$reply" 'j["data"]["isRunning"]'; }
sql() { "$install/bin/psql" -X -q -t -A -h 127.0.0.1 -p "$(port_of "$1")" -d postgres -c "$2" 2>&1; }

reply=$(printf 'download_postgresql {"version":"%s"}\n' "$version" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
wait_until 120 test -x "$install/bin/postgres" || { echo "FAIL install"; exit 1; }
sleep 1

# Guards while e1 runs; its record is stored so that a data-path change compares with it.
call save_service_data e1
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

# A postmaster.pid naming another record's server, a client and an unrelated process.
call stop_postgresql_service e1
call start_postgresql_service e2
"$install/bin/psql" -X -h 127.0.0.1 -p "$(port_of e2)" -d postgres -c 'select pg_sleep(60)' >/dev/null 2>&1 &
client=$!
sleep 300 &
unrelated=$!
sleep 0.5
for who in "$(head -n1 "$(data e2)/postmaster.pid")" "$client" "$unrelated"; do
  printf '%s\n%s\n' "$who" "$(data e1)" >"$(data e1)/postmaster.pid"
  check "postmaster.pid naming $who: status" false "$(running e1)"
  call stop_postgresql_service e1
  kill -0 "$who" 2>/dev/null || { echo "FAIL process $who was signalled"; failed=1; }
done
call start_postgresql_service e1
check "start beside a stale postmaster.pid" "true 1" "$(json "$reply" 'j["success"]') $(sql e1 'select 1')"
kill "$client" "$unrelated" 2>/dev/null
call stop_postgresql_service e2

# Ten rounds of each race on one record.
for round in 1 2 3 4 5 6 7 8 9 10; do
  call stop_postgresql_service e1
  both start_postgresql_service e1
  check "start||start $round" "true true 1" "$replies $(sql e1 'select 1')"
  both restart_postgresql_service e1
  check "restart||restart $round" "true true 1" "$replies $(sql e1 'select 1')"
  call stop_postgresql_service e1
  check "stop $round" "" "$(cluster e1)"
  both start_postgresql_service "f$round"
  check "first start||first start $round" "true true 1" "$replies $(sql "f$round" 'select 1')"
  call stop_postgresql_service "f$round"
done
sleep 10
check "nothing runs 10 s after the stops" "" "$(for e in e1 e2 f1 f2 f3 f4 f5 f6 f7 f8 f9 f10; do cluster $e; done)"

# A first start killed during initdb: no initdb or server stays, the next start redoes it.
for round in 1 2 3; do
  setsid "$QUOMA_BINARY_DIR/quoma-invoke" start_postgresql_service "{$(record "k$round")}" >/dev/null 2>>"$log" &
  app=$!
  sleep "$(python3 -c 'import random; print(random.uniform(0.1, 1.0))')"
  if [ $round = 2 ]; then kill -9 -- "-$app" 2>/dev/null; else kill -9 "$app" 2>/dev/null; fi
  wait "$app" 2>/dev/null
  sleep 1
  check "killed first start $round: nothing left" "" "$(cluster "k$round"; pgrep -f "initdb -D $(data "k$round")")"
  call start_postgresql_service "k$round"
  check "killed first start $round: redone" "true 1" "$(json "$reply" 'j["success"]') $(sql "k$round" 'select 1')"
  call stop_postgresql_service "k$round"
done

# A hanging archive command: the stop has to kill, ends every process of the cluster and
# says so; the next start succeeds.
printf "archive_mode = on\narchive_command = 'sleep 1000'\n" >>"$(data e1)/postgresql.conf"
call start_postgresql_service e1
sql e1 'select pg_switch_wal()' >/dev/null; sql e1 'create table t(v int); insert into t values (1)' >/dev/null
sql e1 'select pg_switch_wal()' >/dev/null
wait_until 10 pgrep -f 'sleep 1000' >/dev/null || echo "note: the archive command did not start"
reply=$(printf 'stop_postgresql_service {%s}\n' "$(record e1)" | QUOMA_STOP_GRACE_SECONDS=3 "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
check "stop that had to kill" "true yes" "$(json "$reply" 'j["success"]') $(json "$reply" 'j["message"]' | grep -q 强制 && echo yes)"
check "no process of the cluster left" "" "$(cluster e1; pgrep -f 'sleep 1000')"
sed -i '/^archive_/d' "$(data e1)/postgresql.conf"
call start_postgresql_service e1
check "next start" "true 1" "$(json "$reply" 'j["success"]') $(sql e1 'select v from t')"
call stop_postgresql_service e1

if [ $failed -ne 0 ]; then tail -n 30 "$log"; exit 1; fi
echo "postgresql lifecycle: all checks passed"
