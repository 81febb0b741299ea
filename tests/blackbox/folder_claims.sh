#!/usr/bin/env bash
# Which record a folder is, with the real PostgreSQL and MariaDB. 30 rounds of two
# processes claiming one new folder for records of two environments at once (a save and a
# setter): exactly one wins, the other is refused naming it. A MariaDB record's log folder
# at its data folder is refused. A newcomer naming another record's running data folder
# through a link or a bind mount is refused, and one stored that way by hand is refused at
# its start while the owner restarts. A delete of a record whose folder holds a bind mount
# of another record's data folder (PostgreSQL, MariaDB) leaves that data and its running
# server alone and says what it left.
# needs-rig: postgresql mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] ||
  exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" --setup "$QUOMA_SOURCE_DIR/tests/rig/mount_helper.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
mf_with_postgresql 15.6
envs=$HOME/.quoma/envs

as_root() {  # verb paths...: a mount or unmount by the sandbox's root helper
  local r
  printf '%s\n' "$*" >"$QUOMA_SANDBOX_WORK/mounts.in"
  read -r r <"$QUOMA_SANDBOX_WORK/mounts.out"
  [ "$r" = ok ] || { echo "FAIL as root: $* -> $r"; fail=1; }
}
pg() {  # env port [PGDATA]: the call's arguments
  local data=
  [ -n "${3:-}" ] && data=",\"PGDATA\":$(json_text "$3")"
  printf '"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PG %s","type":"postgresql","version":"%s","status":"inactive","metadata":{"PGPORT":%s%s},"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$1" "$pg_version" "$2" "$data"
}
maria() {  # env port [data folder]
  local data=
  [ -n "${3:-}" ] && data=",\"MARIADB_DATA\":$(json_text "$3")"
  printf '"environmentId":"%s","serviceData":{"id":"s-%s","name":"mariadb","type":"mariadb","version":"%s","status":"active","metadata":{"MARIADB_PORT":"%s"%s},"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$VERSION" "$2" "$data"
}
refused() {  # name needle
  check "$1: success" false "$(reply_field 'r["success"]')"
  check_has "$1: why" "$2" "$(reply_field 'r["message"]')"
}
stored() {  # service.json key
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["metadata"].get(sys.argv[2], ""))' "$1" "$2"
}
# race_rounds <label> <rounds> <make-calls> <key> <record file 1> <record file 2>: each round
# <make-calls> writes one call each into $TMPDIR/a and $TMPDIR/b for a new folder, and
# both run at once; the stored records must name it once.
race_rounds() {
  local label=$1 rounds=$2 make=$3 key=$4 f1=$5 f2=$6 i d wins bad=0 holders p1
  for i in $(seq "$rounds"); do
    d=$TMPDIR/claims-$label/$i
    "$make" "$d"
    "$INVOKE" --lines <"$TMPDIR/a" >"$TMPDIR/ra" 2>>"$MF_LOG" &
    p1=$!
    "$INVOKE" --lines <"$TMPDIR/b" >"$TMPDIR/rb" 2>>"$MF_LOG" &
    wait "$p1" "$!"
    wins=$(cat "$TMPDIR/ra" "$TMPDIR/rb" | grep -c '"success":true')
    holders=$( (stored "$f1" "$key"; stored "$f2" "$key") | grep -cxF "$d")
    if [ "$wins $holders" != "1 1" ] || ! grep -q '已由' "$TMPDIR/ra" "$TMPDIR/rb"; then
      bad=$((bad + 1))
      echo "$label round $i: $(cat "$TMPDIR/ra" "$TMPDIR/rb")"
    fi
  done
  check "$label: $rounds rounds, exactly one claim wins each and the other names it" 0 "$bad"
}

# --- PostgreSQL: a save of c1 against the setter of c2, each naming one new folder.
mkdir -p "$envs/c1" "$envs/c2"
call save_service_data "$(pg c1 5801)"
call save_service_data "$(pg c2 5802)"
pg_calls() {
  printf 'save_service_data {%s}\n' "$(pg c1 5801 "$1")" >"$TMPDIR/a"
  printf 'set_postgresql_data_path {%s,"dataPath":%s}\n' "$(pg c2 5802)" "$(json_text "$1")" >"$TMPDIR/b"
}
race_rounds postgresql 30 pg_calls PGDATA "$envs/c1/postgresql/$pg_version/service.json" \
  "$envs/c2/postgresql/$pg_version/service.json"

# --- MariaDB: the same, and the log folder at the data folder.
mkdir -p "$envs/m1" "$envs/m2"
call save_service_data "$(maria m1 3391)"
call save_service_data "$(maria m2 3392)"
maria_calls() {
  printf 'save_service_data {%s}\n' "$(maria m1 3391 "$1")" >"$TMPDIR/a"
  printf 'set_mariadb_data_path {%s,"dataPath":%s}\n' "$(maria m2 3392)" "$(json_text "$1")" >"$TMPDIR/b"
}
race_rounds mariadb 30 maria_calls MARIADB_DATA "$envs/m1/mariadb/$VERSION/service.json" \
  "$envs/m2/mariadb/$VERSION/service.json"
call set_mariadb_data_path "$(maria m1 3391),\"dataPath\":$(json_text "$TMPDIR/m1data")"
check "m1 takes a folder of its own" true "$(reply_field 'r["success"]')"
for chosen in "$TMPDIR/m1data" "$TMPDIR/m1data/logs"; do
  call set_mariadb_log_path "$(maria m1 3391),\"logPath\":$(json_text "$chosen")"
  refused "m1's log folder at ${chosen#"$TMPDIR/"}" "必须是不同的目录"
done

# --- A running owner, and newcomers reaching its data folder through a link and a mount.
mkdir -p "$envs/o1" "$envs/n1" "$envs/d1"
call save_service_data "$(pg o1 5811)"
call start_postgresql_service "$(pg o1 5811)"
check "o1 started" true "$(reply_field 'r["success"]')"
o1data=$envs/o1/postgresql/$pg_version/data
o1pid=$(head -n1 "$o1data/postmaster.pid" 2>/dev/null)
call save_service_data "$(pg n1 5812)"
ln -s "$o1data" "$TMPDIR/link"
mkdir "$TMPDIR/view"
as_root bind "$o1data" "$TMPDIR/view"
for chosen in "$TMPDIR/link" "$TMPDIR/view" "$TMPDIR/view/base"; do
  call set_postgresql_data_path "$(pg n1 5812),\"dataPath\":$(json_text "$chosen")"
  refused "n1 naming ${chosen#"$TMPDIR/"}" "PostgreSQL $pg_version (环境 o1) 的服务数据 PG o1 (ID: pg-o1)"
done
# Stored by hand all the same: the newcomer's start is refused, the owner's restart is not.
python3 - "$envs/n1/postgresql/$pg_version/service.json" "$TMPDIR/view" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
r["metadata"]["PGDATA"] = sys.argv[2]
json.dump(r, open(sys.argv[1], "w"), indent=2)
PY
call start_postgresql_service "$(pg n1 5812 "$TMPDIR/view")"
refused "n1's start on o1's folder through a mount" "已由 PostgreSQL $pg_version (环境 o1)"
call restart_postgresql_service "$(pg o1 5811)"
check "o1, the owner, restarts" true "$(reply_field 'r["success"]')"
o1pid=$(head -n1 "$o1data/postmaster.pid" 2>/dev/null)
as_root umount "$TMPDIR/view"

# --- The delete of d1, whose folder holds a bind mount of o1's data folder.
call save_service_data "$(pg d1 5813)"
d1=$envs/d1/postgresql/$pg_version
mkdir -p "$d1/data" "$d1/other"
echo mine >"$d1/other/file"
as_root bind "$o1data" "$d1/data"
entries=$(find "$o1data" | wc -l)
call delete_service_data "$(pg d1 5813)"
check "d1's delete is no success" false "$(reply_field 'r["success"]')"
check_has "d1's delete says what it left" "保留了: \"$d1/data\"" "$(reply_field 'r["message"]')"
check_has "d1's delete says what it removed" "已删除 " "$(reply_field 'r["message"]')"
check "d1's own files went" "no" "$([ -e "$d1/other" ] && echo yes || echo no)"
check "o1's data untouched" "$entries" "$(find "$o1data" | wc -l)"
check "o1's server runs on" "$o1pid 1" "$(head -n1 "$o1data/postmaster.pid" 2>/dev/null) \
$("$pg_install/bin/psql" -X -q -t -A -h 127.0.0.1 -p 5811 -d postgres -c 'select 1' 2>&1)"
as_root umount "$d1/data"
call stop_postgresql_service "$(pg o1 5811)"
check "o1 stopped" true "$(reply_field 'r["success"]')"

# --- The same with MariaDB: d2's folder holds a bind mount of m3's running data folder.
mkdir -p "$envs/m3" "$envs/d2"
call save_service_data "$(maria m3 3393)"
call initialize_mariadb "$(maria m3 3393),\"rootPassword\":\"pw\""
check "m3 initialised" true "$(reply_field 'r["success"]')"
call start_mariadb_service "$(maria m3 3393)"
check "m3 started" true "$(reply_field 'r["success"]')"
m3data=$envs/m3/mariadb/$VERSION/data
m3pid=$(cat "$envs/m3/mariadb/$VERSION/tmp/mysql.pid" 2>/dev/null)
call save_service_data "$(maria d2 3394)"
d2=$envs/d2/mariadb/$VERSION
mkdir -p "$d2/data"
as_root bind "$m3data" "$d2/data"
entries=$(find "$m3data" | wc -l)
call delete_service_data "$(maria d2 3394)"
check "d2's delete is no success" false "$(reply_field 'r["success"]')"
check_has "d2's delete says what it left" "保留了: \"$d2/data\"" "$(reply_field 'r["message"]')"
check "m3's data untouched" "$entries" "$(find "$m3data" | wc -l)"
check "m3's server runs on and answers" "$m3pid 1" "$(cat "$envs/m3/mariadb/$VERSION/tmp/mysql.pid" 2>/dev/null) \
$(MYSQL_PWD=pw "$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P3393 -N -e 'SELECT 1' 2>&1)"
as_root umount "$d2/data"
call stop_mariadb_service "$(maria m3 3393)"
check "m3 stopped" true "$(reply_field 'r["success"]')"
finish "folder claims"
