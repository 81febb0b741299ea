#!/usr/bin/env bash
# deactive_service_data in one process and delete_service_data in another, on the same
# PostgreSQL or MariaDB record, started 0-90 ms apart in either order, 40 rounds each: every
# round ends as the replies say, the record deleted (no folder, no service.json) when the
# delete succeeded, and kept with the status the deactivation answered otherwise.
set -u
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
invoke_home_setup
INVOKE=$QUOMA_BINARY_DIR/quoma-invoke
work=$home/work
mkdir -p "$work" "$HOME/.quoma/envs"
rounds=${QUOMA_RACE_ROUNDS:-40}

record() {  # engine env
  local version meta
  case $1 in
    postgresql) version=15.6 meta='{"PGPORT":5999}' ;;
    mariadb) version=10.11.6 meta='{"MARIADB_PORT":"3999"}' ;;
  esac
  printf '{"environmentId":"%s","serviceData":{"id":"s-%s","name":"%s","type":"%s","version":"%s","status":"active","metadata":%s,"createdAt":"t","updatedAt":"t"}}' \
    "$2" "$2" "$1" "$1" "$version" "$meta"
}
folder() { case $1 in postgresql) echo "$HOME/.quoma/envs/$2/postgresql/15.6" ;; mariadb) echo "$HOME/.quoma/envs/$2/mariadb/10.11.6" ;; esac; }
pause() { sleep "$(printf '0.%03d' $((RANDOM % 91)))"; }  # 0-90 ms; a python start alone takes 30
# answered <reply file>: the reply's success, or "none" when the process answered nothing.
answered() { [ -s "$1" ] && json "$(cat "$1")" 'j["success"]' 2>/dev/null || echo none; }

round() {  # engine index
  local engine=$1 env=${1:0:1}$2 rec dir deact del status
  rec=$(record "$engine" "$env")
  dir=$(folder "$engine" "$env")
  mkdir -p "$HOME/.quoma/envs/$env"
  check "$engine $2: saved" true "$(json "$("$INVOKE" save_service_data "$rec" 2>/dev/null)" 'j["success"]')"
  # Either may start first; the other follows within 90 ms.
  if (($2 % 2)); then
    "$INVOKE" deactive_service_data "$rec" >"$work/$env.deact" 2>/dev/null &
    pause
    "$INVOKE" delete_service_data "$rec" >"$work/$env.del" 2>/dev/null &
  else
    "$INVOKE" delete_service_data "$rec" >"$work/$env.del" 2>/dev/null &
    pause
    "$INVOKE" deactive_service_data "$rec" >"$work/$env.deact" 2>/dev/null &
  fi
  wait
  deact=$(answered "$work/$env.deact")
  del=$(answered "$work/$env.del")
  check "$engine $2: both answered" "yes" "$([ "$deact" != none ] && [ "$del" != none ] && echo yes)"
  if [ "$del" = true ]; then
    check "$engine $2: deleted as the delete said (deactivate said $deact)" "gone" "$([ -e "$dir" ] || echo gone)"
  else
    status=$(json "$(cat "$dir/service.json" 2>/dev/null || echo '{}')" 'j.get("status", "missing")')
    case $deact in true) want=inactive ;; *) want=active ;; esac
    check "$engine $2: kept as the replies say (delete $(cat "$work/$env.del"))" "$want" "$status"
  fi
  [ "$del" = true ] && echo "$engine" >>"$work/deletes"
  exit "$failed"
}

for i in $(seq "$rounds"); do
  (round postgresql "$i") &
  pg=$!
  (round mariadb "$i") || failed=1
  wait "$pg" || failed=1
done
# Each round checks what the replies said; most deletes win (a deactivation refuses none
# of these records), and each of those rounds checked that the record stayed deleted.
for engine in postgresql mariadb; do
  echo "$engine: $(grep -cx "$engine" "$work/deletes" 2>/dev/null || echo 0) of $rounds deletes succeeded"
done
if [ $failed -ne 0 ]; then exit 1; fi
echo "record delete races: all checks passed"
