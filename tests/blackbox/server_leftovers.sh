#!/usr/bin/env bash
# What a killed or half-stopped server leaves, with Debian's real PostgreSQL:
# a postmaster killed with SIGKILL while a backend computes leaves that backend holding the
# cluster's shared memory and files; the guard refuses to delete them under it, stop (or
# else start) ends it and says so, and the next start succeeds at once. A start during an outside smart shutdown waits for it and starts, or
# says that it could not; once it has answered, what runs agrees with its reply. (A running server
# whose pid file went is no leftover: running_server_pid_files.sh.)
# needs-rig: postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

work=$TMPDIR/leftovers
log=$work/invoke.log
pg_v=15.6
serve_server_archives "$work"
pg_bin=$HOME/.quoma/services/postgresql/$pg_v/bin

call() {  # command json-body: the reply in $reply, the seconds it took in $took
  local start=$SECONDS
  # The environment, as the page makes it first.
  [ "$1" = save_service_data ] && mkdir -p "$HOME/.quoma/envs/$(json "{$2}" 'j["environmentId"]')"
  reply=$(printf '%s {%s}\n' "$1" "$2" | timeout 300 "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
  took=$((SECONDS - start))
}
message() { json "$reply" 'j["message"]'; }
pg_record() {  # env port
  printf '"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":%s},"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$pg_v" "$2"
}
data() { echo "$HOME/.quoma/envs/$1/postgresql/$pg_v/data"; }
postmaster() { head -n 1 "$(data "$1")/postmaster.pid" 2>/dev/null; }
state() { sed -n 8p "$(data "$1")/postmaster.pid" 2>/dev/null | tr -d ' '; }
cluster() {  # the processes working in the env's data folder
  find /proc/[0-9]*/cwd -maxdepth 0 -lname "$(realpath -m "$(data "$1")")" 2>/dev/null | cut -d/ -f3
}
sql() { "$pg_bin/psql" -X -q -t -A -h 127.0.0.1 -p "$1" -d postgres -c "$2" 2>&1; }
# session <port> <statement>: a client running the statement in the background; its
# backend's pid (read from pg_stat_activity once it runs) in $backend.
session() {
  "$pg_bin/psql" -X -h 127.0.0.1 -p "$1" -d postgres -c "$2" >/dev/null 2>&1 &
  backend=
  for _ in $(seq 600); do
    backend=$(sql "$1" "select pid from pg_stat_activity where query = '$2'")
    [ -n "$backend" ] && break
    sleep 0.1
  done
}
busy="select count(*) from generate_series(1, 100000000000)"

call download_postgresql "\"version\":\"$pg_v\""
wait_until 120 test -x "$pg_bin/postgres" || fail "postgresql install"

# A postmaster killed while a backend computes: the backend notices nothing until its
# query ends, and holds the shared memory a new postmaster refuses to share.
killed_postmaster() {  # env port how(stop|start)
  local env=$1 p=$2 rec pm
  rec=$(pg_record "$env" "$p")
  call save_service_data "$rec"
  call start_postgresql_service "$rec"
  check "$env: start" true "$(json "$reply" 'j["success"]')"
  session "$p" "$busy"
  [ -n "$backend" ] || { echo "FAIL $env: no busy backend"; failed=1; return; }
  pm=$(postmaster "$env")
  kill -KILL "$pm"
  wait_until 60 sh -c "! kill -0 $pm 2>/dev/null"
  check "$env: the backend outlived its postmaster" yes "$(kill -0 "$backend" 2>/dev/null && echo yes)"
  # It still uses the record's files: nothing may delete them under it.
  call delete_service_data "$rec"
  check "$env: delete refused" false "$(json "$reply" 'j["success"]')"
  contains "$env: the refusal names the backend" "正在运行 (pid $backend)" "$(message)"
  if [ "$3" = stop ]; then
    call stop_postgresql_service "$rec"
    check "$env: stop" true "$(json "$reply" 'j["success"]')"
    contains "$env: stop says it ended the backend" "已结束上次留下的 1 个进程: $backend" "$(message)"
    check "$env: nothing of the cluster left" "" "$(cluster "$env")"
  fi
  call start_postgresql_service "$rec"
  check "$env: start after the kill" "true 1" "$(json "$reply" 'j["success"]') $(sql "$p" 'select 1')"
  check "$env: at once" yes "$([ "$took" -le 20 ] && echo yes)"
  [ "$3" = start ] && contains "$env: start says it ended the backend" "已结束上次留下的 1 个进程: $backend" "$(message)"
  check "$env: the backend is gone" "" "$(kill -0 "$backend" 2>/dev/null && echo alive)"
  call stop_postgresql_service "$rec"
}

# An outside SIGTERM is a smart shutdown: the server refuses new connections and waits
# for its sessions. A session ending within the start's wait: the start waits, then
# starts anew. One that lasts: the start says so, and nothing new answers.
shutting_down() {  # env port session-seconds
  local env=$1 p=$2 rec pm later
  rec=$(pg_record "$env" "$p")
  call save_service_data "$rec"
  call start_postgresql_service "$rec"
  session "$p" "select pg_sleep($3)"
  pm=$(postmaster "$env")
  kill -TERM "$pm"
  wait_until 60 sh -c "[ \"\$(sed -n 8p $(data "$env")/postmaster.pid | tr -d ' ')\" = stopping ]"
  check "$env: shutting down" stopping "$(state "$env")"
  call start_postgresql_service "$rec"
  local replied
  replied=$(json "$reply" 'j["success"]')
  # The reply is the sign the start is over: whatever it began runs by now.
  later=$(sql "$p" 'select 1')
  if [ "$3" -le 10 ]; then
    check "$env: start after the shutdown ended" true "$replied"
    check "$env: it answers" 1 "$later"
    check "$env: a new postmaster" yes "$([ "$(postmaster "$env")" != "$pm" ] && ! kill -0 "$pm" 2>/dev/null && echo yes)"
  else
    check "$env: start refused while the shutdown lasts" false "$replied"
    contains "$env: the refusal says why" "正在关闭" "$(message)"
    contains "$env: nothing new answers" "shutting down" "$later"
    # Still the old cluster alone: its postmaster, still stopping, and what it started.
    check "$env: still the old postmaster, stopping" "$pm stopping" "$(postmaster "$env") $(state "$env")"
    local q strays=
    for q in $(cluster "$env"); do
      [ "$q" = "$pm" ] || [ "$(ps -o ppid= -p "$q" | tr -d ' ')" = "$pm" ] || strays+=" $q"
    done
    check "$env: no process but the old cluster's" "" "$strays"
    call stop_postgresql_service "$rec"
    check "$env: stop ends the shutdown" "true " "$(json "$reply" 'j["success"]') $(cluster "$env")"
    call start_postgresql_service "$rec"
    check "$env: then a start succeeds" "true 1" "$(json "$reply" 'j["success"]') $(sql "$p" 'select 1')"
  fi
  call stop_postgresql_service "$rec"
}

chains=()
(killed_postmaster k1 5701 stop; exit "$failed") &
chains+=($!)
(killed_postmaster k2 5702 start; exit "$failed") &
chains+=($!)
(shutting_down s1 5711 5; exit "$failed") &
chains+=($!)
(shutting_down s2 5712 600; exit "$failed") &
chains+=($!)
for chain in "${chains[@]}"; do wait "$chain" || failed=1; done
check "no server left" "" "$(pgrep -u "$(id -u)" -x postgres)"

if [ $failed -ne 0 ]; then tail -n 40 "$log"; exit 1; fi
echo "server leftovers: all checks passed"
