#!/usr/bin/env bash
# An initialised record whose data lies on a second disk that is not mounted, with the real
# MariaDB and PostgreSQL: its folder renamed away, the empty mount point left, the mount
# point gone. Each start (and restart) is refused naming the folder; my.cnf stays
# byte-identical, nothing is made at the missing path and no server runs. With the folder
# back the start works, the old password logs in and the data is there. A datadir edited
# by hand to a path that does not exist is refused naming that path. Replies to inputs of
# 1 MB quote only their head.
# needs-rig: mariadb postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
mf_with_postgresql 15.6

sum() { sha256sum <"$1"; }
there() { [ -e "$1" ] && echo yes || echo no; }
refused_naming() {  # name folder
  check "$1: refused" false "$(reply_field 'r["success"]')"
  check_has "$1: names the folder" "\"$2\"" "$(reply_field 'r["message"]')"
}
# unmount <way> <mount point> <data folder>: the disk taken away as a user would find it.
unmount() {
  case $1 in
    renamed) mv "$3" "$TMPDIR/away" ;;
    left) mv "$3" "$TMPDIR/away" && mkdir "$3" ;;
    gone) mv "$2" "$TMPDIR/away" ;;
  esac
}
mount_again() {  # way mount-point data-folder
  case $1 in
    renamed) mv "$TMPDIR/away" "$3" ;;
    left) rmdir "$3" && mv "$TMPDIR/away" "$3" ;;
    gone) mv "$TMPDIR/away" "$2" ;;
  esac
}

# --- MariaDB: initialised with root password pw, its data on the disk, a line of the user's.
disk=$TMPDIR/mnt/disk
db=$disk/db
mkdir -p "$disk"
meta='{"MARIADB_PORT":3341}'
store e1 "$meta"
f=$(folder e1)
call set_mariadb_data_path "$(record e1 "$meta"),\"dataPath\":$(json_text "$db")"
check "data folder on the disk" true "$(reply_field 'r["success"]')"
call initialize_mariadb "$(record e1 "$meta"),\"rootPassword\":\"pw\""
check "initialise" true "$(reply_field 'r["success"]')"
printf '\n[mysqld]\nmax_connections = 77\n' >>"$f/my.cnf"
login() {  # password sql
  MYSQL_PWD=$1 "$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P3341 --connect-timeout=5 -N --batch -e "$2" 2>&1
}
call start_mariadb_service "$(record e1 "$meta")"
check "first start" true "$(reply_field 'r["success"]')"
login pw "CREATE DATABASE userdb; CREATE TABLE userdb.t (n INT); INSERT INTO userdb.t VALUES (7)"
call stop_mariadb_service "$(record e1 "$meta")"
check "stop" true "$(reply_field 'r["success"]')"
cnf=$(sum "$f/my.cnf")

for way in renamed left gone; do
  unmount $way "$disk" "$db"
  for command in start restart; do
    call "${command}_mariadb_service" "$(record e1 "$meta")"
    refused_naming "MariaDB $command, disk $way" "$db"
  done
  check "MariaDB, disk $way: my.cnf unchanged" "$cnf" "$(sum "$f/my.cnf")"
  case $way in
    left) check "MariaDB, disk $way: the mount point stays empty" "" "$(ls -A "$db")" ;;
    gone) check "MariaDB, disk $way: nothing made at the mount point" no "$(there "$disk")" ;;
    *) check "MariaDB, disk $way: nothing made at the data folder" no "$(there "$db")" ;;
  esac
  check "MariaDB, disk $way: no server" false "$(running e1)"
  check "MariaDB, disk $way: nothing half-done" no "$(there "$f/.initialising")"
  mount_again $way "$disk" "$db"
done

call start_mariadb_service "$(record e1 "$meta")"
check "MariaDB start, the disk back" true "$(reply_field 'r["success"]')"
check "the old password logs in, the data is there" 7 "$(login pw 'SELECT n FROM userdb.t')"
check "no password is refused" no "$(login '' 'SELECT 1' >/dev/null && echo yes || echo no)"
check "the user's line still counts" 77 "$(login pw 'SELECT @@max_connections')"
call stop_mariadb_service "$(record e1 "$meta")"

# A datadir edited by hand to a path that does not exist: refused naming that path.
cp "$f/my.cnf" "$TMPDIR/my.cnf.kept"
sed -i "s|^datadir.*|datadir = $TMPDIR/no such disk/db|" "$f/my.cnf"
edited=$(sum "$f/my.cnf")
call start_mariadb_service "$(record e1 "$meta")"
refused_naming "MariaDB start, datadir edited" "$TMPDIR/no such disk/db"
check_has "MariaDB start, datadir edited: what to do" "如果它在未挂载的磁盘上，请先挂载" "$(reply_field 'r["message"]')"
check "MariaDB, datadir edited: my.cnf unchanged" "$edited" "$(sum "$f/my.cnf")"
check "MariaDB, datadir edited: nothing made" no "$(there "$TMPDIR/no such disk")"
cp "$TMPDIR/my.cnf.kept" "$f/my.cnf"

# --- PostgreSQL: PGDATA on the disk, initialised by its first start.
pg_disk=$TMPDIR/pgmnt/disk
pg_data=$pg_disk/pgdata
mkdir -p "$pg_disk" "$HOME/.quoma/envs/p1"
pg() {
  printf '"environmentId":"p1","serviceData":{"id":"pg-p1","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":5471,"PGDATA":%s},"createdAt":"t","updatedAt":"t"}' \
    "$pg_version" "$(json_text "$pg_data")"
}
psql_on() { "$pg_install/bin/psql" -X -q -t -A -h 127.0.0.1 -p 5471 -d postgres -c "$1" 2>&1; }
call save_service_data "$(pg)"
check "PostgreSQL record" true "$(reply_field 'r["success"]')"
call start_postgresql_service "$(pg)"
check "PostgreSQL first start" true "$(reply_field 'r["success"]')"
psql_on 'CREATE DATABASE userdb' >/dev/null
call stop_postgresql_service "$(pg)"
pg_runs() { pgrep -u "$(id -u)" -x postgres >/dev/null && echo yes || echo no; }
for way in renamed left gone; do
  unmount $way "$pg_disk" "$pg_data"
  for command in start restart; do
    call "${command}_postgresql_service" "$(pg)"
    refused_naming "PostgreSQL $command, disk $way" "$pg_data"
  done
  case $way in
    left) check "PostgreSQL, disk $way: the mount point stays empty" "" "$(ls -A "$pg_data")" ;;
    gone) check "PostgreSQL, disk $way: nothing made at the mount point" no "$(there "$pg_disk")" ;;
    *) check "PostgreSQL, disk $way: nothing made at the data folder" no "$(there "$pg_data")" ;;
  esac
  check "PostgreSQL, disk $way: no server" no "$(pg_runs)"
  mount_again $way "$pg_disk" "$pg_data"
done
call start_postgresql_service "$(pg)"
check "PostgreSQL start, the disk back" true "$(reply_field 'r["success"]')"
check "PostgreSQL: the data is there" 1 "$(psql_on "SELECT count(*) FROM pg_database WHERE datname = 'userdb'")"
call stop_postgresql_service "$(pg)"

# Replies quoting a 1 MB input quote its head alone: a reply of a few KB at most. (The
# input goes through files: neither a command line nor the environment holds that much.)
printf '%s/' "$TMPDIR" >"$TMPDIR/big"
head -c 1048576 /dev/zero | tr '\0' a >>"$TMPDIR/big"
call get_app_config
printf '%s' "$reply" >"$TMPDIR/app_config.json"
printf '{%s}' "$(record e1 "$meta")" >"$TMPDIR/mariadb_args.json"
printf '{%s}' "$(pg)" >"$TMPDIR/pg_args.json"
python3 - "$TMPDIR" >"$TMPDIR/big_calls" <<'PY'
import json, sys
tmp = sys.argv[1]
big = open(tmp + "/big").read()
config = json.load(open(tmp + "/app_config.json"))["data"]["appConfig"]
config["quomaFolder"] = big
mariadb = json.load(open(tmp + "/mariadb_args.json"))
pg = json.load(open(tmp + "/pg_args.json"))
calls = [
    ("set_mariadb_data_path", dict(mariadb, dataPath=big)),
    ("set_mariadb_log_path", dict(mariadb, logPath=big)),
    ("initialize_mariadb", dict(mariadb, rootPassword="pw", bindAddress=big)),
    ("set_postgresql_data_path", dict(pg, dataPath=big)),
    ("delete_service_data", dict(mariadb, environmentId=big)),
    ("set_app_config", {"appConfig": config}),
]
for name, args in calls:
    print(name, json.dumps(args, ensure_ascii=False))
PY
cut -d' ' -f1 <"$TMPDIR/big_calls" >"$TMPDIR/big_names"
"$INVOKE" --lines <"$TMPDIR/big_calls" 2>>"$MF_LOG" >"$TMPDIR/big_replies"
while read -r command <&3 && IFS= read -r reply <&4; do
  check_has "$command with 1 MB: answered" '"success":false' "$reply"
  check "$command with 1 MB: a short reply" yes "$([ ${#reply} -lt 8192 ] && echo yes || echo no)"
done 3<"$TMPDIR/big_names" 4<"$TMPDIR/big_replies"
check "1 MB inputs: every call answered" 6 "$(wc -l <"$TMPDIR/big_replies")"
finish "unmounted data folders"
