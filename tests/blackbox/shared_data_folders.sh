#!/usr/bin/env bash
# A data folder a record names is that record's alone, with the real PostgreSQL and
# MariaDB. Two PostgreSQL records of one version in environments e1 and e2: once e1 names a
# folder, e2 naming it (or a folder inside it) is refused naming e1; e2's status, start
# and stop then work on e2's own server and never on e1's. Records that share a folder
# all the same (service.json written by hand) are refused at the start, naming the other;
# e2's status does not take e1's server for its own, nor does its stop end it, and e1's
# server runs on untouched. Two MariaDB records naming one data folder: the second is
# refused.
# needs-rig: postgresql mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
mf_with_postgresql 15.6
envs=$HOME/.quoma/envs

pg() {  # env port: the call's arguments
  printf '"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PG %s","type":"postgresql","version":"%s","status":"inactive","metadata":{"PGPORT":%s},"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$1" "$pg_version" "$2"
}
pg_status() {  # env port
  call get_postgresql_service_status "$(pg "$1" "$2")"
  reply_field 'r["data"]["isRunning"]'
}
refused() {  # name needle
  check "$1: success" false "$(reply_field 'r["success"]')"
  check_has "$1: why" "$2" "$(reply_field 'r["message"]')"
}
listens() { ss -Hltn "sport = :$1" | grep -c . || true; }
answers() { "$pg_install/bin/psql" -X -q -t -A -h 127.0.0.1 -p "$1" -d postgres -c 'select 1' 2>&1; }

mkdir -p "$envs/e1" "$envs/e2" "$TMPDIR/shared"
call save_service_data "$(pg e1 5901)"
call save_service_data "$(pg e2 5921)"
call set_postgresql_data_path "$(pg e1 5901),\"dataPath\":$(json_text "$TMPDIR/shared")"
check "e1 takes the empty folder" true "$(reply_field 'r["success"]')"
e2_stored=$(sha256sum <"$envs/e2/postgresql/$pg_version/service.json")
for chosen in "$TMPDIR/shared" "$TMPDIR/shared/inner"; do
  call set_postgresql_data_path "$(pg e2 5921),\"dataPath\":$(json_text "$chosen")"
  refused "e2 naming ${chosen#"$TMPDIR/"}" "PostgreSQL $pg_version (环境 e1) 的服务数据 PG e1 (ID: pg-e1)"
done
check "e2's record unchanged" "$e2_stored" "$(sha256sum <"$envs/e2/postgresql/$pg_version/service.json")"

call start_postgresql_service "$(pg e1 5901)"
check "e1 started" true "$(reply_field 'r["success"]')"
e1_pid=$(head -n1 "$TMPDIR/shared/postmaster.pid" 2>/dev/null)
check "e2 is not running" false "$(pg_status e2 5921)"
call start_postgresql_service "$(pg e2 5921)"
check "e2 started" true "$(reply_field 'r["success"]')"
check "e2 in its own folder, on its own port" "yes 1" \
  "$([ -f "$envs/e2/postgresql/$pg_version/data/postmaster.pid" ] && echo yes) $(listens 5921)"
call stop_postgresql_service "$(pg e2 5921)"
check "e2 stopped" "true 0" "$(reply_field 'r["success"]') $(listens 5921)"
check "e1's server runs on" "true $e1_pid" "$(pg_status e1 5901) $(head -n1 "$TMPDIR/shared/postmaster.pid" 2>/dev/null)"

# A record file that names e1's folder all the same (written before the setting checked).
python3 - "$envs/e2/postgresql/$pg_version/service.json" "$TMPDIR/shared" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
r["metadata"]["PGDATA"] = sys.argv[2]
json.dump(r, open(sys.argv[1], "w"), indent=2)
PY
for op in start restart; do
  call "${op}_postgresql_service" "$(pg e2 5921)"
  refused "e2's $op on e1's folder" "已由 PostgreSQL $pg_version (环境 e1)"
done
check "e2 on e1's folder is not running" false "$(pg_status e2 5921)"
call stop_postgresql_service "$(pg e2 5921)"
check "e2's stop finds nothing of its own" "true PostgreSQL 服务停止成功" \
  "$(reply_field 'r["success"]') $(reply_field 'r["message"]')"
check "e1's server answers after e2's stop" "1 $e1_pid" "$(answers 5901) $(head -n1 "$TMPDIR/shared/postmaster.pid" 2>/dev/null)"
check "e1's server still runs, the same" "true $e1_pid 1" \
  "$(pg_status e1 5901) $(head -n1 "$TMPDIR/shared/postmaster.pid" 2>/dev/null) $(listens 5901)"
call stop_postgresql_service "$(pg e1 5901)"
check "e1 stopped" "true 0" "$(reply_field 'r["success"]') $(listens 5901)"

# MariaDB: the second record naming the first's data folder is refused.
store a1 '{"MARIADB_PORT":"3381"}'
store a2 '{"MARIADB_PORT":"3382"}'
call set_mariadb_data_path "$(record a1),\"dataPath\":$(json_text "$TMPDIR/mdata")"
check "a1 takes a new folder" true "$(reply_field 'r["success"]')"
call set_mariadb_data_path "$(record a2),\"dataPath\":$(json_text "$TMPDIR/mdata")"
refused "a2 naming a1's folder" "MariaDB 10.11.6 (环境 a1) 的服务数据 mariadb (ID: s-a1)"
call set_mariadb_log_path "$(record a2),\"logPath\":$(json_text "$TMPDIR/mdata")"
refused "a2 logging into a1's data folder" "MariaDB 10.11.6 (环境 a1)"
finish "shared data folders"
