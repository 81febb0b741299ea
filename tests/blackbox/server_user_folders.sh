#!/usr/bin/env bash
# A folder of the user's files given to a server, with the real PostgreSQL and MariaDB: as
# PostgreSQL's data folder, and as MariaDB's data or log folder, it is refused when it is
# set (by the setters and by a save), naming it; one that was empty when it was set and
# holds the user's files since is refused by every start and left alone by a reset; a
# marker of an older release or a my.cnf edited by hand never empties it: a reset refuses
# a data folder its initialisation did not make or fill, naming it. Every user file stays
# byte-identical (the tree's checksums before and after).
# needs-rig: postgresql mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
mf_with_postgresql 15.6

# user_files <dir>: a folder of the user's: nested files, a blank in a name, a link that
# leads out, and names a server would take for its own (postmaster.pid, ibdata1, mysql/).
user_files() {
  mkdir -p "$1/sub/deeper" "$1/sp ace" "$1/mysql"
  printf 'notes\n' >"$1/notes.txt"
  head -c 100000 /dev/urandom >"$1/sub/deeper/photo.jpg"
  printf '12345\n' >"$1/postmaster.pid"
  printf 'not a tablespace\n' >"$1/ibdata1"
  printf 'x\n' >"$1/sp ace/file"
  printf 'y\n' >"$1/mysql/not-a-schema.txt"
  ln -s /etc/hostname "$1/link"
}
refused_naming() {  # name folder
  check "$1: refused" false "$(reply_field 'r["success"]')"
  check_has "$1: names the folder" "\"$2\"" "$(reply_field 'r["message"]')"
}
runs() { pgrep -u "$(id -u)" -x "$1" >/dev/null && echo yes || echo no; }
file_sum() { sha256sum <"$1"; }

# --- PostgreSQL's data folder.
pg_port='{"PGPORT":5461}'
pg() {  # env [metadata json]: the call's arguments
  printf '"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":%s,"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$pg_version" "${2:-$pg_port}"
}
pg_folder() { echo "$HOME/.quoma/envs/$1/postgresql/$pg_version"; }
users=$TMPDIR/user\ files
user_files "$users"
mkdir -p "$HOME/.quoma/envs/p1" "$HOME/.quoma/envs/p2"  # the environments, as the page makes them first
before=$(tree_sum "$users")
call save_service_data "$(pg p1)"
record_before=$(file_sum "$(pg_folder p1)/service.json")
call set_postgresql_data_path "$(pg p1),\"dataPath\":$(json_text "$users")"
refused_naming "PGDATA set to the user's folder" "$users"
call save_service_data "$(pg p1 "{\"PGPORT\":5461,\"PGDATA\":$(json_text "$users")}")"
refused_naming "PGDATA saved as the user's folder" "$users"
check "PostgreSQL record unchanged" "$record_before" "$(file_sum "$(pg_folder p1)/service.json")"

# Empty when chosen, the user's files since: each start refuses it, before initdb.
later=$TMPDIR/chosen\ later
mkdir -p "$later"
call set_postgresql_data_path "$(pg p1),\"dataPath\":$(json_text "$later")"
check "an empty folder is taken" true "$(reply_field 'r["success"]')"
user_files "$later"
later_before=$(tree_sum "$later")
for n in 1 2; do
  call start_postgresql_service "$(pg p1)"
  refused_naming "PostgreSQL start $n on the user's files" "$later"
  check "PostgreSQL start $n: nothing half-done" no "$([ -e "$(pg_folder p1)/.initialising" ] && echo yes || echo no)"
done
check "PostgreSQL: no server" no "$(runs postgres)"
check "PostgreSQL: the later files intact" "$later_before" "$(tree_sum "$later")"

# A record an older release stored, naming the user's folder, with the marker its failed
# first start left: the marker lists nothing the user's folder holds, both starts refuse.
mkdir -p "$(pg_folder p2)"
printf '{"id":"pg-p2","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":5462,"PGDATA":%s},"createdAt":"t","updatedAt":"t"}' \
  "$pg_version" "$(json_text "$users")" >"$(pg_folder p2)/service.json"
: >"$(pg_folder p2)/.initialising"
for n in 1 2; do
  call start_postgresql_service "$(pg p2 "{\"PGPORT\":5462}")"
  refused_naming "older record: PostgreSQL start $n" "$users"
done
check "PostgreSQL: still no server" no "$(runs postgres)"
check "PostgreSQL: the user's files intact" "$before" "$(tree_sum "$users")"

# --- MariaDB's data and log folders.
store m1 "{\"MARIADB_PORT\":3361}"
record_before=$(file_sum "$(folder m1)/service.json")
printf 'a file\n' >"$TMPDIR/a file"
call set_mariadb_data_path "$(record m1),\"dataPath\":$(json_text "$users")"
refused_naming "MariaDB data folder set to the user's folder" "$users"
call set_mariadb_log_path "$(record m1),\"logPath\":$(json_text "$users")"
refused_naming "MariaDB log folder set to the user's folder" "$users"
call set_mariadb_log_path "$(record m1),\"logPath\":$(json_text "$TMPDIR/a file")"
refused_naming "MariaDB log folder set to a file" "$TMPDIR/a file"
check_has "a log folder must be a folder" "日志目录不是文件夹" "$(reply_field 'r["message"]')"
for key in MARIADB_DATA MARIADB_LOG; do
  call save_service_data "$(record m1 "{\"MARIADB_PORT\":3361,\"$key\":$(json_text "$users")}")"
  refused_naming "$key saved as the user's folder" "$users"
done
check "MariaDB record unchanged" "$record_before" "$(file_sum "$(folder m1)/service.json")"

mariadb_later=$TMPDIR/maria\ later
mkdir -p "$mariadb_later"
call set_mariadb_data_path "$(record m1),\"dataPath\":$(json_text "$mariadb_later")"
check "an empty data folder is taken" true "$(reply_field 'r["success"]')"
user_files "$mariadb_later"
later_before=$(tree_sum "$mariadb_later")
for n in 1 2; do
  call start_mariadb_service "$(record m1)"
  refused_naming "MariaDB start $n on the user's files" "$mariadb_later"
done
call initialize_mariadb "$(record m1),\"rootPassword\":\"\",\"reset\":true"
refused_naming "MariaDB reset on the user's files" "$mariadb_later"
check "MariaDB: no server" no "$(runs mariadbd)"
check "MariaDB: the later files intact" "$later_before" "$(tree_sum "$mariadb_later")"

# A log folder holding the user's files since the first start: a reset leaves them.
logs=$TMPDIR/maria\ logs
mkdir -p "$logs"
store m2 "{\"MARIADB_PORT\":3362}"
call set_mariadb_log_path "$(record m2),\"logPath\":$(json_text "$logs")"
check "an empty log folder is taken" true "$(reply_field 'r["success"]')"
call start_mariadb_service "$(record m2)"
check "start with the chosen log folder" true "$(reply_field 'r["success"]')"
[ -s "$logs/error.log" ] || { echo "FAIL no error log in the chosen folder"; fail=1; }
call stop_mariadb_service "$(record m2)"
user_files "$logs/mine"
printf 'kept\n' >"$logs/readme.txt"
logs_before=$(tree_sum "$logs" ./mine ./readme.txt)
call initialize_mariadb "$(record m2),\"rootPassword\":\"\",\"reset\":true"
check "reset with the chosen log folder" true "$(reply_field 'r["success"]')"
check "the user's files in the log folder intact" "$logs_before" "$(tree_sum "$logs" ./mine ./readme.txt)"

# my.cnf edited by hand to name another folder as the data folder: a reset refuses it,
# naming it, whether it holds no database or the user's own one below a folder the
# record's initialisation made (the log folder's parent); once my.cnf is mended, it resets.
cnf_data=$(grep '^datadir = ' "$(folder m2)/my.cnf")
sed -i "s|^datadir = .*|datadir = $users|" "$(folder m2)/my.cnf"
call initialize_mariadb "$(record m2),\"rootPassword\":\"\",\"reset\":true"
refused_naming "reset past an edited my.cnf" "$users"
check "MariaDB: the user's files intact" "$before" "$(tree_sum "$users")"
store m3 "{\"MARIADB_PORT\":3363}"
call set_mariadb_log_path "$(record m3),\"logPath\":$(json_text "$TMPDIR/made above/logs")"
call initialize_mariadb "$(record m3),\"rootPassword\":\"\""
check "initialise with a log folder whose parent it made" true "$(reply_field 'r["success"]')"
own_db=$TMPDIR/made\ above/my-db
mkdir -p "$own_db/mysql/sub" && printf 'mine\n' >"$own_db/mysql/sub/t.frm"
for f in ibdata1 aria_log_control; do printf 'mine\n' >"$own_db/$f"; done
own_before=$(tree_sum "$own_db")
sed -i "s|^datadir = .*|datadir = \"$own_db\"|" "$(folder m3)/my.cnf"
call initialize_mariadb "$(record m3),\"rootPassword\":\"\",\"reset\":true"
refused_naming "reset of the user's database below a folder the run made" "$own_db"
check "the user's own database intact" "$own_before" "$(tree_sum "$own_db")"
sed -i "s|^datadir = .*|$cnf_data|" "$(folder m2)/my.cnf"
call initialize_mariadb "$(record m2),\"rootPassword\":\"\",\"reset\":true"
check "reset once my.cnf is mended" true "$(reply_field 'r["success"]')"
call start_mariadb_service "$(record m2)"
check "start after the resets" true "$(reply_field 'r["success"]')"
call stop_mariadb_service "$(record m2)"
check "MariaDB: the log folder's files still intact" "$logs_before" "$(tree_sum "$logs" ./mine ./readme.txt)"
finish "server user folders"
