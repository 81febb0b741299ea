#!/usr/bin/env bash
# A reset of an initialised MariaDB record whose data disk is not mounted, with the
# mount point left read-only (root's) and writable (the user's): refused before anything
# is removed, naming the folder; my.cnf byte for byte, the record still initialised,
# nothing made under the mount point. With the disk back, the old data and password work;
# a reset that would have to cross a bind mount inside the record's folder is refused too.
# A PostgreSQL record initialised without the `.initialised` list (an older release's) on
# a disk not mounted: its start is refused and no initdb runs; with the disk back it runs
# on its old cluster.
# needs-rig: mariadb postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] ||
  exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" --setup "$QUOMA_SOURCE_DIR/tests/rig/mount_helper.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
mf_with_postgresql 15.6

as_root() {  # verb paths...: a mount or unmount by the sandbox's root helper
  local r
  printf '%s\n' "$*" >"$QUOMA_SANDBOX_WORK/mounts.in"
  read -r r <"$QUOMA_SANDBOX_WORK/mounts.out"
  [ "$r" = ok ] || { echo "FAIL as root: $* -> $r"; fail=1; }
}
sum() { sha256sum <"$1"; }
there() { [ -e "$1" ] && echo yes || echo no; }
login() {  # port password sql
  MYSQL_PWD=$2 "$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P"$1" --connect-timeout=5 -N --batch -e "$3" 2>&1
}

# --- MariaDB: one record per kind of mount point.
mkdir -p "$TMPDIR/writable"
port=3350
for kind in read-only writable; do
  port=$((port + 1))
  case $kind in
    read-only) mnt=$QUOMA_SANDBOX_WORK/rootdir ;;
    writable) mnt=$TMPDIR/writable ;;
  esac
  disk=$TMPDIR/disk-$kind
  mkdir -p "$disk"
  as_root bind "$disk" "$mnt"
  env=r$port meta="{\"MARIADB_PORT\":\"$port\"}"
  store "$env" "$meta"
  f=$(folder "$env")
  call set_mariadb_data_path "$(record "$env" "$meta"),\"dataPath\":$(json_text "$mnt/db")"
  check "$kind: data folder on the disk" true "$(reply_field 'r["success"]')"
  call initialize_mariadb "$(record "$env" "$meta"),\"rootPassword\":\"pw\""
  check "$kind: initialise" true "$(reply_field 'r["success"]')"
  printf '\n[mysqld]\nmax_connections = 77\n' >>"$f/my.cnf"
  call start_mariadb_service "$(record "$env" "$meta")"
  check "$kind: start" true "$(reply_field 'r["success"]')"
  login "$port" pw "CREATE DATABASE userdb; CREATE TABLE userdb.t (n INT); INSERT INTO userdb.t VALUES (7)"
  call stop_mariadb_service "$(record "$env" "$meta")"
  check "$kind: stop" true "$(reply_field 'r["success"]')"
  cnf=$(sum "$f/my.cnf")
  as_root umount "$mnt"

  call initialize_mariadb "$(record "$env" "$meta"),\"rootPassword\":\"new\",\"reset\":true"
  check "$kind, disk away: reset refused" false "$(reply_field 'r["success"]')"
  check_has "$kind, disk away: names the folder" "\"$mnt/db\"" "$(reply_field 'r["message"]')"
  check_has "$kind, disk away: nothing removed" "没有删除任何文件" "$(reply_field 'r["message"]')"
  check "$kind, disk away: my.cnf byte for byte" "$cnf" "$(sum "$f/my.cnf")"
  check "$kind, disk away: still initialised" "yes yes" "$(there "$f/.initialised") $(there "$f/my.cnf")"
  call check_mariadb_initialized "$(record "$env" "$meta")"
  check "$kind, disk away: the record reads initialised" true "$(reply_field 'r["data"]["initialized"]')"
  check "$kind, disk away: nothing under the mount point" "" "$(ls -A "$mnt")"
  check "$kind, disk away: no server" false "$(running "$env")"

  as_root bind "$disk" "$mnt"
  # A bind mount inside the record's folder: a reset would have to cross it.
  mkdir -p "$TMPDIR/foreign-$kind" "$f/logs/foreign"
  echo theirs >"$TMPDIR/foreign-$kind/file"
  as_root bind "$TMPDIR/foreign-$kind" "$f/logs/foreign"
  call initialize_mariadb "$(record "$env" "$meta"),\"rootPassword\":\"new\",\"reset\":true"
  check "$kind, a mount inside: reset refused" false "$(reply_field 'r["success"]')"
  check_has "$kind, a mount inside: names it" "\"$f/logs/foreign\"（另一个文件系统或挂载点）" "$(reply_field 'r["message"]')"
  check "$kind, a mount inside: my.cnf byte for byte" "$cnf" "$(sum "$f/my.cnf")"
  check "$kind, a mount inside: what it holds" theirs "$(cat "$TMPDIR/foreign-$kind/file")"
  as_root umount "$f/logs/foreign"
  rmdir "$f/logs/foreign"
  call start_mariadb_service "$(record "$env" "$meta")"
  check "$kind, disk back: start" true "$(reply_field 'r["success"]')"
  check "$kind, disk back: the old password, the old data" 7 "$(login "$port" pw 'SELECT n FROM userdb.t')"
  check "$kind, disk back: the user's line" 77 "$(login "$port" pw 'SELECT @@max_connections')"
  call stop_mariadb_service "$(record "$env" "$meta")"
  as_root umount "$mnt"
done

# --- PostgreSQL: a record of an older release (no `.initialised`) on a disk away.
pg_disk=$TMPDIR/pgdisk pg_mnt=$TMPDIR/pgmnt pg_data=$TMPDIR/pgmnt/pgdata
mkdir -p "$pg_disk" "$pg_mnt" "$HOME/.quoma/envs/p1"
as_root bind "$pg_disk" "$pg_mnt"
pg() {
  printf '"environmentId":"p1","serviceData":{"id":"pg-p1","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":5481,"PGDATA":%s},"createdAt":"t","updatedAt":"t"}' \
    "$pg_version" "$(json_text "$pg_data")"
}
psql_on() { "$pg_install/bin/psql" -X -q -t -A -h 127.0.0.1 -p 5481 -d postgres -c "$1" 2>&1; }
call save_service_data "$(pg)"
call start_postgresql_service "$(pg)"
check "PostgreSQL first start" true "$(reply_field 'r["success"]')"
psql_on 'CREATE DATABASE userdb' >/dev/null
call stop_postgresql_service "$(pg)"
pg_record=$HOME/.quoma/envs/p1/postgresql/$pg_version
rm -f "$pg_record/.initialised"
as_root umount "$pg_mnt"
for command in start restart; do
  call "${command}_postgresql_service" "$(pg)"
  check "PostgreSQL $command, older record, disk away: refused" false "$(reply_field 'r["success"]')"
  check_has "PostgreSQL $command, older record, disk away: names the folder" "\"$pg_data\"" "$(reply_field 'r["message"]')"
done
check "PostgreSQL, disk away: no initdb, nothing under the mount point" "" "$(ls -A "$pg_mnt")"
check "PostgreSQL, disk away: no server" no "$(pgrep -u "$(id -u)" -x postgres >/dev/null && echo yes || echo no)"
as_root bind "$pg_disk" "$pg_mnt"
call start_postgresql_service "$(pg)"
check "PostgreSQL, disk back: start" true "$(reply_field 'r["success"]')"
check "PostgreSQL, disk back: the old cluster" 1 "$(psql_on "SELECT count(*) FROM pg_database WHERE datname = 'userdb'")"
check "PostgreSQL, disk back: the record keeps its own list now" yes "$(there "$pg_record/.initialised")"
call stop_postgresql_service "$(pg)"
as_root umount "$pg_mnt"
finish "reset with the data disk missing"
