#!/usr/bin/env bash
# Initialisations that fail on their own on a full disk (the environment "full" lives on
# a small tmpfs of the sandbox): MariaDB's with a root password and PostgreSQL's first
# start leave no server, the record does not read initialised, and once space is freed
# the next initialise or start repairs the folder, with the password asked for.
# needs-rig: mariadb postgresql
set -u
if [ -z "${QUOMA_IN_SANDBOX:-}" ]; then
  export QUOMA_SMALL_DISK_AT=home/.quoma/envs/full
  exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" --setup "$QUOMA_SOURCE_DIR/tests/rig/small_disk.sh" -- bash "$0" "$@"
fi
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
disk=$HOME/.quoma/envs/full

# leave_free <MiB>: a filler file leaves that much of the small disk free.
leave_free() {
  rm -f "$disk/filler"
  fallocate -l $(($(df --output=avail -B1 "$disk" | tail -n 1) - $1 * 1048576)) "$disk/filler"
}
# The processes naming a folder on their command line or working inside it.
processes_in() {
  # (The folder reaches grep through a file: its own command line must not name it.)
  { grep -lsFf <(printf '%s\n' "$1") /proc/[0-9]*/cmdline | cut -d/ -f3
    find /proc/[0-9]*/cwd -maxdepth 0 -lname "$1*" 2>/dev/null | cut -d/ -f3; } | grep -vx "$BASHPID" | sort -u
}
# No process of the folder within 60 s (a stray would stay).
none_left() { wait_until 60 test -z "$(processes_in "$1")"; }

call download_mariadb "\"version\":\"$VERSION\""
check "download mariadb" true "$(reply_field 'r["success"]')"
# A disk with no room left (my.cnf cannot be written) and one too small for the data fill.
for free in 0 40; do
  store full
  leave_free "$free"
  call initialize_mariadb "$(record full),\"rootPassword\":\"gone\",\"port\":\"3399\""
  check "mariadb, $free MiB free: initialise fails" false "$(reply_field 'r["success"]')"
  none_left "$(folder full)" || { echo "FAIL mariadb, $free MiB free: a process stayed: $(processes_in "$(folder full)")"; fail=1; }
  call check_mariadb_initialized "$(record full)"
  check "mariadb, $free MiB free: not initialised" false "$(reply_field 'r["data"]["initialized"]')"
  rm -f "$disk/filler"
  call initialize_mariadb "$(record full),\"rootPassword\":\"pw-$free\",\"port\":\"3399\""
  check "mariadb, $free MiB free: initialised once freed" true "$(reply_field 'r["success"]')"
  call start_mariadb_service "$(record full)"
  check "mariadb, $free MiB free: start" true "$(reply_field 'r["success"]')"
  check "mariadb, $free MiB free: the password asked for works" 1 \
    "$(MYSQL_PWD=pw-$free "$INSTALL/bin/mysql" --no-defaults -uroot --socket="$(folder full)/tmp/mysql.sock" -N -e 'SELECT 1' 2>&1)"
  call stop_mariadb_service "$(record full)"
  rm -rf "$(folder full)"
done

# PostgreSQL's first start runs initdb: on a full disk it fails, and the next start (with
# room again) initialises the folder anew and runs.
pg_version=15.6
pg_install=$HOME/.quoma/services/postgresql/$pg_version
pg_record() {
  printf '"environmentId":"full","serviceData":{"id":"pg-full","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":5499},"createdAt":"t","updatedAt":"t"}' "$pg_version"
}
pg_folder=$disk/postgresql/$pg_version
serve_folder "$QUOMA_RIG_DIR/postgresql/www" "$TMPDIR/pg-server.log"
cat >"$TMPDIR/sources.json" <<JSON
{"services": {"postgresql": {"urls": ["http://127.0.0.1:$port/{archive}"],
                             "sha256List": "http://127.0.0.1:$port/{archive}.sha256"}}}
JSON
call download_postgresql "\"version\":\"$pg_version\""
wait_until 120 test -x "$pg_install/bin/postgres" || { echo "FAIL postgresql install"; fail=1; }
for free in 0 10; do
  call save_service_data "$(pg_record)"
  leave_free "$free"
  call start_postgresql_service "$(pg_record)"
  check "postgresql, $free MiB free: first start fails" false "$(reply_field 'r["success"]')"
  none_left "$pg_folder" || { echo "FAIL postgresql, $free MiB free: a process stayed: $(processes_in "$pg_folder")"; fail=1; }
  call get_postgresql_service_status "$(pg_record)"
  check "postgresql, $free MiB free: not running" false "$(reply_field 'r["data"]["isRunning"]')"
  [ -e "$pg_folder/data/PG_VERSION" ] && [ ! -e "$pg_folder/.initialising" ] &&
    { echo "FAIL postgresql, $free MiB free: the folder reads initialised"; fail=1; }
  rm -f "$disk/filler"
  call start_postgresql_service "$(pg_record)"
  check "postgresql, $free MiB free: start once freed" true "$(reply_field 'r["success"]')"
  check "postgresql, $free MiB free: a whole cluster" 1 \
    "$("$pg_install/bin/psql" -X -tA -h 127.0.0.1 -p 5499 -d postgres -c 'select 1' 2>&1)"
  call stop_postgresql_service "$(pg_record)"
  rm -rf "$pg_folder"
done
finish "full disk initialisations"
