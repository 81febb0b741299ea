#!/usr/bin/env bash
# A rename and a reorder sent from the page's stale copy of a record (save_service_data with
# `fields`) change only those fields of the record as stored: a port another process set
# meanwhile stays. Then ten rounds of a port set and a rename at once, each in a process of
# its own: both are kept every time. No server runs.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
invoke() { "$bin" "$@" 2>>"$home/log"; }
file=$home/.quoma/envs/e1/postgresql/15.6/service.json
stored() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$file" "$1"; }
reply() { python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
copy() {  # name sort port: the page's copy
  printf '{"environmentId":"e1","serviceData":{"id":"pg1","name":"%s","type":"postgresql","version":"15.6","status":"inactive","sort":%s,"metadata":{"PGPORT":%s},"createdAt":"t","updatedAt":"t"}%s}' \
    "$1" "$2" "$3" "${4:-}"
}

invoke create_environment '{"environment":{"id":"e1","name":"dev","status":"inactive","createdAt":"t","updatedAt":"t"}}' >/dev/null
invoke save_service_data "$(copy PostgreSQL 1 5432)" >/dev/null
# Another window, or the command line: the page's copy still says 5432.
invoke set_postgresql_port "$(copy PostgreSQL 1 5432 ',"port":5433')" >/dev/null
check "the port is set" 5433 "$(stored 'r["metadata"]["PGPORT"]')"

out=$(invoke save_service_data "$(copy 主库 1 5432 ',"fields":["name"]')")
check "rename from a stale copy" "True 主库 5433" "$(reply "$out" 'r["success"]') $(stored 'r["name"]') $(stored 'r["metadata"]["PGPORT"]')"
check "the reply is the stored record" "主库 5433" "$(reply "$out" 'r["data"]["serviceData"]["name"]') $(reply "$out" 'r["data"]["serviceData"]["metadata"]["PGPORT"]')"
out=$(invoke save_service_data "$(copy PostgreSQL 4 5432 ',"fields":["sort"]')")
check "reorder from a stale copy" "True 4 主库 5433" "$(reply "$out" 'r["success"]') $(stored 'r["sort"]') $(stored 'r["name"]') $(stored 'r["metadata"]["PGPORT"]')"
before=$(cat "$file")
out=$(invoke save_service_data "$(copy PostgreSQL 4 5432 ',"fields":["status"]')")
check "a field that cannot be set alone is refused unwritten" "False $before" "$(reply "$out" 'r["success"]') $(cat "$file")"

# At once, in two processes: the rename waits for the setting or the other way round.
for i in $(seq 0 9); do
  invoke set_postgresql_port "$(copy PostgreSQL 4 5432 ",\"port\":$((5500 + i))")" >/dev/null &
  a=$!
  invoke save_service_data "$(copy "n$i" 4 5432 ',"fields":["name"]')" >/dev/null &
  wait "$a" $!
  check "round $i: both kept" "n$i $((5500 + i))" "$(stored 'r["name"]') $(stored 'r["metadata"]["PGPORT"]')"
done
exit "$fail"
