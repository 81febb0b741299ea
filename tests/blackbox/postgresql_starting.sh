#!/usr/bin/env bash
# A PostgreSQL server that is still starting is the record's server, with Debian's real
# server: a start killed as the postmaster appears, the postmaster frozen before it enters
# its data folder and, once in it, slowed by stop/continue cycles, a second start
# meanwhile: the same postmaster survives and answers, no second one is launched and
# nothing is ended; frozen, it is told as not answering.
# needs-rig: postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

version=15.6
work=$(mktemp -d)
log=$work/invoke.log
serve_postgresql_archives "$work"
install="$HOME/.quoma/services/postgresql/$version"
failed=0
check() { [ "$2" = "$3" ] || { printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; failed=1; }; }
check_has() { case $3 in *"$2"*) ;; *) printf 'FAIL %s\n  expected to hold: %s\n  actual: %s\n' "$1" "$2" "$3"; failed=1 ;; esac; }
record() {
  printf '"environmentId":"p1","serviceData":{"id":"pg-p1","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":5591},"createdAt":"t","updatedAt":"t"}' "$version"
}
call() {
  [ "$1" = save_service_data ] && mkdir -p "$HOME/.quoma/envs/p1"
  reply=$(printf '%s {%s}\n' "$1" "$(record)" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
}
data=$HOME/.quoma/envs/p1/postgresql/$version/data
# Postmasters started on the record's data folder, by their -D argument.
postmasters() { pgrep -f -- "-D $data( |\$)" || true; }
state() { call get_postgresql_service_status; json "$reply" 'j["data"]["state"]'; }
sql() { "$install/bin/psql" -X -q -t -A -h 127.0.0.1 -p 5591 -d postgres -c "$1" 2>&1; }

reply=$(printf 'download_postgresql {"version":"%s"}\n' "$version" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
wait_until 120 test -x "$install/bin/postgres" || { echo "FAIL install"; exit 1; }
call save_service_data
call start_postgresql_service  # the first start initialises the folder
check "first start" true "$(json "$reply" 'j["success"]')"
call stop_postgresql_service

# The start's own process killed as its postmaster appears, which is frozen at once: most
# often before it has entered its data folder.
printf 'start_postgresql_service {%s}\n' "$(record)" | "$QUOMA_BINARY_DIR/quoma-invoke" --lines >/dev/null 2>>"$log" &
app=$!
first=
for _ in $(seq 6000); do
  first=$(postmasters | head -1)
  [ -n "$first" ] && break
  sleep 0.01
done
[ -n "$first" ] && kill -STOP "$first"
kill -9 "$app" 2>/dev/null
wait "$app" 2>/dev/null
[ -n "$first" ] || { echo "FAIL no postmaster appeared"; exit 1; }
check "frozen: not answering" notAnswering "$(state)"
(
  # Let it in, then slow it down.
  end=$((SECONDS + 15))
  while [ $SECONDS -lt $end ]; do
    kill -CONT "$first"; sleep 0.2
    kill -STOP "$first"; sleep 0.4
  done
  kill -CONT "$first"
) &
cycles=$!
call start_postgresql_service
check "a second start meanwhile: success" true "$(json "$reply" 'j["success"]')"
check "a second start meanwhile: nothing ended" false "$(json "$reply" '"已结束" in j["message"]')"
wait "$cycles"
check "the same postmaster survives, alone" "$first" "$(postmasters)"
check "it answers afterwards" 1 "$(sql 'select 1')"
check "it is running" running "$(state)"
grep -q 'lock file "postmaster.pid" already exists' "$data/../postgresql.log" 2>/dev/null &&
  { echo "FAIL a second postmaster was launched on the folder"; failed=1; }

# Frozen once in its folder: a start says it does not answer, and ends nothing.
kill -STOP "$first"
check "frozen in its folder: status" notAnswering "$(state)"
call start_postgresql_service
check_has "frozen in its folder: the start says so" "没有响应" "$(json "$reply" 'j["message"]')"
check "frozen in its folder: nothing ended" "$first" "$(postmasters)"
kill -CONT "$first"
call stop_postgresql_service
check "stop" true "$(json "$reply" 'j["success"]')"
check "no postmaster left" "" "$(postmasters)"

[ $failed -eq 0 ] || { tail -n 30 "$log"; exit 1; }
echo "postgresql: starting servers waited for: all checks passed"
