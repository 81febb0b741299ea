#!/usr/bin/env bash
# The record in the store decides, with the real PostgreSQL and MariaDB. While a server
# runs, a caller's copy whose PGDATA or data folder differs from the stored record cannot
# delete, deactivate or move it, nor can its environment be switched off: refused (success
# false), nothing removed, service.json and the profiles unchanged, the server running on; the client, connection-string and resource-usage
# commands given an older copy answer from the stored record. After a record is deleted, and after its environment
# is deleted (`quoma env delete`), its start, initialisation, settings and activation are
# refused: no folder is made and no server starts.
# needs-rig: postgresql mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
mf_with_postgresql 15.6
envs=$HOME/.quoma/envs

pg() {  # env port [extra metadata, after a comma]: the call's arguments
  printf '"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":%s%s},"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$pg_version" "$2" "${3:+,$3}"
}
pg_folder() { echo "$envs/$1/postgresql/$pg_version"; }
sum() { sha256sum <"$1"; }
runs() { pgrep -u "$(id -u)" -x "$1" | grep -c . || true; }
refused() {  # name needle
  check "$1: success" false "$(reply_field 'r["success"]')"
  check_has "$1: why" "$2" "$(reply_field 'r["message"]')"
}

# --- While the server runs, a stale or made-up copy.
g1_env='"environment":{"id":"g1","name":"g1","status":"active","createdAt":"t","updatedAt":"t"}'
call create_environment "$g1_env"
mkdir -p "$envs/g1" "$envs/g2"  # the environments, as the page makes them first
call save_service_data "$(pg g1 5471)"
call active_service_data "$(pg g1 5471)"
check "g1 activated" true "$(reply_field 'r["success"]')"
call start_postgresql_service "$(pg g1 5471)"
check "g1 started" true "$(reply_field 'r["success"]')"
# g2 keeps its cluster elsewhere; the caller's copy names the default folder.
call save_service_data "$(pg g2 5472 "\"PGDATA\":$(json_text "$TMPDIR/g2 data")")"
call start_postgresql_service "$(pg g2 5472)"
check "g2 started in its own folder" "true yes" "$(reply_field 'r["success"]') $([ -f "$TMPDIR/g2 data/PG_VERSION" ] && echo yes)"
store m1 '{"MARIADB_PORT":3371}'
store_password m1 '{"MARIADB_PORT":3371,"MARIADB_ROOT_PASSWORD":""}'
call active_service_data "$(record m1)"
call start_mariadb_service "$(record m1)"
check "m1 started" true "$(reply_field 'r["success"]')"

profile=$(sum "$HOME/.bashrc")
for e in g1 g2; do
  declare "stored_$e=$(sum "$(pg_folder $e)/service.json")"
done
stored_m1=$(sum "$(folder m1)/service.json")
mkdir -p "$TMPDIR/empty elsewhere"
g1_stale=$(pg g1 5471 "\"PGDATA\":$(json_text "$TMPDIR/empty elsewhere")")
g2_stale=$(pg g2 5472)
m1_stale=$(record m1 "{\"MARIADB_PORT\":3371,\"MARIADB_DATA\":$(json_text "$TMPDIR/empty elsewhere")}")
for who in g1 g2 m1; do
  stale_var=${who}_stale
  stale=${!stale_var}
  call delete_service_data "$stale"
  refused "$who: delete with a stale copy" "正在运行"
  call deactive_service_data "$stale"
  refused "$who: deactivation with a stale copy" "停用失败"
  call save_service_data "$stale"
  check "$who: a save with a stale copy refused" false "$(reply_field 'r["success"]')"
done
# The environment's switch-off is refused as a whole before any profile line goes.
stored_env=$(sum "$envs/g1/environment.json")
call deactivate_environment "$g1_env"
refused "g1: the environment's switch-off" "停用失败: PostgreSQL $pg_version (环境 g1) 正在运行 (pid "
check "g1: the environment stays as stored" "$stored_env" "$(sum "$envs/g1/environment.json")"
call set_postgresql_data_path "$g1_stale,\"dataPath\":$(json_text "$TMPDIR/moved")"
refused "g1: data path change with a stale copy" "正在运行"
call set_mariadb_data_path "$m1_stale,\"dataPath\":$(json_text "$TMPDIR/moved")"
refused "m1: data path change with a stale copy" "不能改为"
for e in g1 g2; do
  stored_var=stored_$e
  check "$e: service.json unchanged" "${!stored_var}" "$(sum "$(pg_folder $e)/service.json")"
done
check "m1: service.json unchanged" "$stored_m1" "$(sum "$(folder m1)/service.json")"
check "the profiles unchanged" "$profile" "$(sum "$HOME/.bashrc")"
check "nothing removed" "yes yes yes" "$([ -f "$(pg_folder g1)/data/PG_VERSION" ] && echo yes) \
$([ -f "$TMPDIR/g2 data/PG_VERSION" ] && echo yes) $([ -d "$(folder m1)/data/mysql" ] && echo yes)"
check "nothing made" "no" "$([ -e "$TMPDIR/moved" ] && echo yes || echo no)"
for e in "g1 5471" "g2 5472"; do
  call get_postgresql_service_status "$(pg $e)"
  check "${e% *} still runs" true "$(reply_field 'r["data"]["isRunning"]')"
done
check "m1 still runs" true "$(running m1)"

# The client, connection-string and resource-usage commands answer from the stored record
# too: m1 listens on its stored port, g2 runs in its stored data folder.
m1_old=$(record m1 '{"MARIADB_ROOT_PASSWORD":"","MARIADB_PORT":3306}')
call open_mariadb_client "$m1_old"
check "m1: the connection string's port" "mysql://root@127.0.0.1:3371" "$(reply_field 'r["data"]["connectionString"]')"
call list_mariadb_databases "$m1_old"
check "m1: databases listed on its stored port" true "$(reply_field '"mysql" in r["data"]["databases"]')"
usage() {  # env, then a call's arguments: the ids get_service_resource_usage reports
  call get_service_resource_usage "\"environmentId\":\"$1\",\"serviceDatas\":[${2#*\"serviceData\":}]"
  reply_field '" ".join(s["id"] for s in r["data"]["services"])'
}
check "g2: its server's usage from an older copy" pg-g2 "$(usage g2 "$g2_stale")"
check "m1: its server's usage from an older copy" s-m1 "$(usage m1 "$m1_old")"

call stop_postgresql_service "$(pg g1 5471)"
call stop_postgresql_service "$g2_stale"
call stop_mariadb_service "$(record m1)"
check "every server stopped" "0 0" "$(runs postgres) $(runs mariadbd)"

# --- After the record is deleted, and after its environment is deleted.
# after_deletion <name> <env id>: every command on the env's two records is refused, and
# nothing is made or started.
after_deletion() {
  local what=$1 env=$2 args
  for args in "start_postgresql_service $(pg "$env" 5481)" "restart_postgresql_service $(pg "$env" 5481)" \
    "set_postgresql_port $(pg "$env" 5481),\"port\":5482" \
    "set_postgresql_data_path $(pg "$env" 5481),\"dataPath\":$(json_text "$TMPDIR/d-$env")" \
    "get_postgresql_service_status $(pg "$env" 5481)" "active_service_data $(pg "$env" 5481)" \
    "start_mariadb_service $(record "$env")" "initialize_mariadb $(record "$env"),\"rootPassword\":\"\"" \
    "initialize_mariadb $(record "$env"),\"rootPassword\":\"\",\"reset\":true" \
    "set_mariadb_port $(record "$env"),\"port\":3382" \
    "set_mariadb_log_path $(record "$env"),\"logPath\":$(json_text "$TMPDIR/l-$env")" \
    "set_mariadb_data_path $(record "$env"),\"dataPath\":$(json_text "$TMPDIR/d-$env")" \
    "active_service_data $(record "$env")"; do
    call "${args%% *}" "${args#* }"
    refused "$what: ${args%% *}" "不存在"
  done
  check "$what: no folder made" "no no no no" "$(for f in "$(pg_folder "$env")" "$(folder "$env")" "$TMPDIR/d-$env" "$TMPDIR/l-$env"; do
    [ -e "$f" ] && printf 'yes ' || printf 'no '; done | sed 's/ $//')"
  check "$what: no server started" "0 0" "$(runs postgres) $(runs mariadbd)"
}
call create_environment '"environment":{"id":"d1","name":"d1","status":"inactive","createdAt":"t","updatedAt":"t"}'
check "environment d1 created" true "$(reply_field 'r["success"]')"
call save_service_data "$(pg d1 5481)"
store d1
call start_postgresql_service "$(pg d1 5481)"
call stop_postgresql_service "$(pg d1 5481)"
for deleted in "$(pg d1 5481)" "$(record d1)"; do
  call delete_service_data "$deleted"
  check "record deleted" true "$(reply_field 'r["success"]')"
done
after_deletion "record deleted" d1

quoma=$QUOMA_BINARY_DIR/quoma
"$quoma" env create gone >/dev/null
gone=$("$quoma" env list | sed -n 's/.* gone (\(.*\))$/\1/p')
call save_service_data "$(pg "$gone" 5481)"
store "$gone"
"$quoma" env delete gone >/dev/null 2>&1
check "env delete" "0 no" "$? $([ -e "$envs/$gone" ] && echo yes || echo no)"
after_deletion "environment deleted" "$gone"
call save_service_data "$(pg "$gone" 5481)"
refused "environment deleted: a late save" "环境不存在"
check "environment deleted: its folder stays gone" no "$([ -e "$envs/$gone" ] && echo yes || echo no)"
finish "stored record decides"
