#!/usr/bin/env bash
# PostgreSQL start-to-ready on an initialised data folder: start_postgresql_service from
# call to answer in a running back end (quoma-invoke --lines, as the window calls it), and
# as a whole quoma-invoke process, against `pg_ctl start -w` on the same folder with the same
# server options, in the same run; and restart_postgresql_service, which once cost 5 s of
# fixed pauses. Runs in the server sandbox (as root: it becomes the unprivileged test user)
# with the rig's repackaged Debian server. Prints one summary line per figure (medians of
# RUNS each).
#   bench/postgresql_start.sh [build dir]
set -euo pipefail
if [ -z "${QUOMA_IN_SANDBOX:-}" ]; then
  build=$(cd "${1:-${QUOMA_BINARY_DIR:-$(dirname "$0")/../build}}" && pwd)
  source_dir=$(cd "$(dirname "$0")/.." && pwd)
  export QUOMA_BINARY_DIR="$build" QUOMA_SOURCE_DIR="$source_dir" QUOMA_RIG_DIR="$build/rig"
  bash "$source_dir/tests/rig/build_postgresql.sh" >/dev/null
  QUOMA_SANDBOX_PASS=RUNS exec bash "$source_dir/tests/rig/sandbox.sh" -- bash "$source_dir/bench/postgresql_start.sh"
fi
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
runs=${RUNS:-7}
version=15.6
work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

serve_folder "$QUOMA_RIG_DIR/postgresql/www" "$work/server.log"
printf '{"services":{"postgresql":{"urls":["http://127.0.0.1:%s/{archive}"],"sha256List":"http://127.0.0.1:%s/{archive}.sha256"}}}' \
  "$port" "$port" >"$work/sources.json"
export QUOMA_SOURCES="$work/sources.json"
invoke="$QUOMA_BINARY_DIR/quoma-invoke"
"$invoke" download_postgresql "{\"version\":\"$version\"}" >/dev/null 2>&1
install="$HOME/.quoma/services/postgresql/$version"
[ -x "$install/bin/postgres" ] || { echo "install failed" >&2; exit 1; }

args="{\"environmentId\":\"bench\",\"serviceData\":{\"id\":\"pg\",\"name\":\"PostgreSQL\",\"type\":\"postgresql\",\"version\":\"$version\",\"status\":\"active\",\"metadata\":{\"PGPORT\":5433},\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-01-01T00:00:00Z\"}}"
record="$HOME/.quoma/envs/bench/postgresql/$version"
data="$record/data"
run_command() {  # name: fails the bench unless the command succeeds
  "$invoke" "$1" "$args" 2>/dev/null | grep -q '"success":true' || { echo "$1 failed" >&2; exit 1; }
}
run_command save_service_data  # the commands work on the record as stored
run_command start_postgresql_service  # the first start runs initdb: not measured
run_command stop_postgresql_service

coproc Q { exec "$invoke" --lines 2>/dev/null; }
ask() {  # name: the command in the running back end; fails the bench unless it succeeds
  printf '%s %s\n' "$1" "$args" >&"${Q[1]}"
  local reply
  IFS= read -r -t 120 reply <&"${Q[0]}" && [[ $reply == *'"success":true'* ]] || { echo "$1 failed: $reply" >&2; exit 1; }
}

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
quoma=() process=() pgctl=() restart=()
for _ in $(seq "$runs"); do
  t0=$(now); ask start_postgresql_service; t1=$(now)
  quoma+=("$(echo "$t1 - $t0" | bc)")
  t0=$(now); ask restart_postgresql_service; t1=$(now)
  restart+=("$(echo "$t1 - $t0" | bc)")
  ask stop_postgresql_service

  t0=$(now); run_command start_postgresql_service; t1=$(now)
  process+=("$(echo "$t1 - $t0" | bc)")
  run_command stop_postgresql_service

  t0=$(now)
  "$install/bin/pg_ctl" start -w -s -D "$data" -l "$work/pg_ctl.log" -o "-p 5433 -k $record -h 127.0.0.1" >/dev/null
  t1=$(now)
  pgctl+=("$(echo "$t1 - $t0" | bc)")
  "$install/bin/pg_ctl" stop -w -s -m fast -D "$data" >/dev/null
done
q=$(printf '%s\n' "${quoma[@]}" | median)
w=$(printf '%s\n' "${process[@]}" | median)
p=$(printf '%s\n' "${pgctl[@]}" | median)
r=$(printf '%s\n' "${restart[@]}" | median)
printf 'postgresql_start: command %.3f s, pg_ctl start -w %.3f s, ratio %.2f (target <= 1.2)\n' "$q" "$p" "$(echo "$q / $p" | bc -l)"
printf 'postgresql_start_process: quoma-invoke start_postgresql_service %.3f s, ratio %.2f to pg_ctl start -w\n' \
  "$w" "$(echo "$w / $p" | bc -l)"
printf 'postgresql_restart: command %.3f s (no fixed pauses; once >= 5 s)\n' "$r"
