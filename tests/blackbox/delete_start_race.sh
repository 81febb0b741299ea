#!/usr/bin/env bash
# A start and a deletion of one PostgreSQL record at once, in two processes, 20 rounds
# with the real server: quoma-invoke's start against delete_service_data (odd rounds) or
# the command line's `quoma env delete` (even rounds), half of the records initialised
# beforehand. Afterwards either the record is stored and its server runs, or neither the
# record, its folder nor a server of its cluster remains. The rounds run in four chains
# at once, each round on an environment and a port of its own.
# needs-rig: postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

version=15.6
work=$(mktemp -d)
log=$work/invoke.log
serve_postgresql_archives "$work"
install=$HOME/.quoma/services/postgresql/$version
envs=$HOME/.quoma/envs
invoke() { "$QUOMA_BINARY_DIR/quoma-invoke" "$@" 2>>"$log"; }
quoma=$QUOMA_BINARY_DIR/quoma
invoke download_postgresql "{\"version\":\"$version\"}" >/dev/null
wait_until 120 test -x "$install/bin/postgres" || { echo "FAIL install"; exit 1; }

args() {  # env round
  printf '{"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":%s},"createdAt":"t","updatedAt":"t"}}' \
    "$1" "$2" "$version" $((5600 + $2))
}
# The processes working in the cluster's folder (a removed one reads "… (deleted)").
cluster() { find /proc/[0-9]*/cwd -maxdepth 0 -lname "$1*" 2>/dev/null | cut -d/ -f3; }

round() {
  local n=$1 env data outcome start_pid
  "$quoma" env create "race$n" >/dev/null
  env=$("$quoma" env list | sed -n "s/.* race$n (\(.*\))$/\1/p")
  data=$envs/$env/postgresql/$version/data
  invoke save_service_data "$(args "$env" "$n")" >/dev/null
  if [ $((n % 4)) -lt 2 ]; then  # initialised beforehand: the start is quick
    invoke start_postgresql_service "$(args "$env" "$n")" >/dev/null
    invoke stop_postgresql_service "$(args "$env" "$n")" >/dev/null
  fi
  # Either may go first: the start up to 0.4 s after the deletion, or the other way round.
  local offset
  offset=$(python3 -c 'import random; print("%.3f" % random.uniform(-0.4, 0.4))')
  (case $offset in -*) sleep "${offset#-}" ;; esac
   exec "$QUOMA_BINARY_DIR/quoma-invoke" start_postgresql_service "$(args "$env" "$n")" >"$work/start-$n" 2>>"$log") &
  start_pid=$!
  case $offset in -*) ;; *) sleep "$offset" ;; esac
  if [ $((n % 2)) = 1 ]; then
    invoke delete_service_data "$(args "$env" "$n")" >"$work/delete-$n"
  else
    "$quoma" env delete "race$n" >"$work/delete-$n" 2>&1
  fi
  wait "$start_pid"
  local stored=no running=no folder=no status=
  [ -f "$envs/$env/postgresql/$version/service.json" ] && stored=yes
  [ -e "$envs/$env/postgresql/$version" ] && folder=yes
  [ -n "$(cluster "$data")" ] && running=yes
  if [ $stored = yes ]; then
    status=$(json "$(invoke get_postgresql_service_status "$(args "$env" "$n")")" 'j["data"]["isRunning"]')
    outcome="kept: stored=$stored running=$running status=$status"
    check "round $n: the record kept with its server" "kept: stored=yes running=yes status=true" "$outcome"
    invoke stop_postgresql_service "$(args "$env" "$n")" >/dev/null
  else
    outcome="gone: stored=$stored folder=$folder running=$running"
    check "round $n: record, folder and server gone" "gone: stored=no folder=no running=no" "$outcome"
  fi
  [ "$failed" = 0 ] || printf '  round %s: start %s, delete %s\n' "$n" "$(cat "$work/start-$n")" "$(cat "$work/delete-$n")"
  echo "${outcome%%:*}" >"$work/outcome-$n"
}
chain() {  # first round, step
  local n
  for n in $(seq "$1" 4 20); do round "$n"; done
  exit "$failed"
}
chains=()
for first in 1 2 3 4; do
  (chain "$first") &
  chains+=($!)
done
for c in "${chains[@]}"; do wait "$c" || failed=1; done
kept=$(cat "$work"/outcome-* | grep -c '^kept' || true)
gone=$(cat "$work"/outcome-* | grep -c '^gone' || true)
check "every round ended one way or the other" 20 $((kept + gone))
echo "delete||start: $kept rounds kept the record with its server, $gone removed both"
check "no server left" "" "$(pgrep -u "$(id -u)" -x postgres)"
if [ $failed -ne 0 ]; then tail -n 30 "$log"; exit 1; fi
echo "delete start race: all checks passed"
