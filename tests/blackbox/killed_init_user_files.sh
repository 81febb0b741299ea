#!/usr/bin/env bash
# An initialisation killed half-way, then the user's files put where it had been, with the
# real MariaDB and PostgreSQL: a log folder (MariaDB) or data folder (PostgreSQL) whose
# parents the run created, user files put into those parents and into the made folder
# itself. The next initialisation, reset and start keep every user file byte for byte:
# they refuse, naming the folder and the file, while the made folder holds a file of the
# user's, and repair what is only the run's once it is moved away. A reset ends no other
# program of an install (a Node.js version's node) working in the record's or its log
# folder. A chosen PGDATA whose first start is killed at random moments is initialised
# by every next start.
# needs-rig: mariadb postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
mf_with_postgresql 15.6

refused_naming() {  # name folder file
  check "$1: refused" false "$(reply_field 'r["success"]')"
  check_has "$1: names the folder and the file" "\"$2\" 中有不是初始化生成的内容: $3" "$(reply_field 'r["message"]')"
}
half_done() { [ -e "$1/.initialising" ] && echo yes || echo no; }
# killed_when <pattern> <command> <args>: the command in a session of its own, its process
# (not its children) killed with SIGKILL once a process matching the pattern runs.
killed_when() {
  setsid "$INVOKE" "$2" "{$3}" >/dev/null 2>>"$MF_LOG" &
  local app=$!
  wait_until 120 pgrep -f -- "$1" || echo "FAIL $2: nothing matched $1"
  kill -9 "$app" 2>/dev/null
  wait "$app" 2>/dev/null
}

# --- MariaDB: a log folder whose parents the run made, killed while mysql_install_db runs.
srv=$TMPDIR/srv
made=$srv/logs/mariadb
store k1 '{"MARIADB_PORT":3371}'
call set_mariadb_log_path "$(record k1),\"logPath\":$(json_text "$made")"
check "log folder below a missing one" true "$(reply_field 'r["success"]')"
killed_when "--datadir=$(folder k1)/data" initialize_mariadb "$(record k1),\"rootPassword\":\"\""
check "MariaDB killed half-way" yes "$(half_done "$(folder k1)")"
mkdir -p "$srv/logs/other"
printf 'backup\n' >"$srv/my-backup.sql"
head -c 50000 /dev/urandom >"$srv/logs/other/app.log"
printf 'mine\n' >"$made/app.log"
# Only the user's files are summed: a killed run's helpers (a bootstrap server, initdb's
# backend) may still write into the run's own folders for a moment after the kill.
srv_before=$(tree_sum "$srv" ./my-backup.sql ./logs/other ./logs/mariadb/app.log)
call initialize_mariadb "$(record k1),\"rootPassword\":\"\""
refused_naming "MariaDB initialisation" "$made" app.log
call initialize_mariadb "$(record k1),\"rootPassword\":\"\",\"reset\":true"
refused_naming "MariaDB reset" "$made" app.log
call start_mariadb_service "$(record k1)"
refused_naming "MariaDB start" "$made" app.log
check "MariaDB: the user's files intact" "$srv_before" "$(tree_sum "$srv" ./my-backup.sql ./logs/other ./logs/mariadb/app.log)"
check "MariaDB: still half-done, no server" "yes " "$(half_done "$(folder k1)") $(server_pid_of k1)"
mv "$made/app.log" "$srv/app.log"
srv_before=$(tree_sum "$srv" ./my-backup.sql ./logs/other ./app.log)
call start_mariadb_service "$(record k1)"
check "MariaDB start once the file is moved away" true "$(reply_field 'r["success"]')"
[ -s "$made/error.log" ] || { echo "FAIL no error log in the made folder"; fail=1; }
check "MariaDB: the user's files intact after the repair" "$srv_before" \
  "$(tree_sum "$srv" ./my-backup.sql ./logs/other ./app.log)"
call stop_mariadb_service "$(record k1)"

# --- A reset beside a Node.js version's node working in the record's and its log folder.
node=$HOME/.quoma/services/nodejs/20.11.1/bin/node
mkdir -p "$(dirname "$node")"
cp /bin/sleep "$node"
store k2 '{"MARIADB_PORT":3372}'
call set_mariadb_log_path "$(record k2),\"logPath\":$(json_text "$TMPDIR/k2/logs")"
killed_when "--datadir=$(folder k2)/data" initialize_mariadb "$(record k2),\"rootPassword\":\"\""
(cd "$(folder k2)" && exec "$node" 600) &
in_record=$!
(cd "$TMPDIR/k2/logs" && exec "$node" 600) &
in_logs=$!
wait_until 60 test "$(readlink /proc/$in_logs/exe)" = "$node"
wait_until 60 test "$(readlink /proc/$in_record/exe)" = "$node"
call initialize_mariadb "$(record k2),\"rootPassword\":\"\",\"reset\":true"
check "reset beside the programs" true "$(reply_field 'r["success"]')"
check "the programs still run" "yes yes" \
  "$(kill -0 $in_record 2>/dev/null && echo yes) $(kill -0 $in_logs 2>/dev/null && echo yes)"
kill $in_record $in_logs 2>/dev/null

# --- PostgreSQL: a data folder whose parents the run made, killed while initdb runs.
pg() {  # env [extra metadata]: the call's arguments
  local n=${1#q}
  printf '"environmentId":"%s","serviceData":{"id":"pg-%s","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":%s%s},"createdAt":"t","updatedAt":"t"}' \
    "$1" "$1" "$pg_version" $((5480 + n)) "${2:-}"
}
pg_store() {  # env data folder
  mkdir -p "$HOME/.quoma/envs/$1"
  call save_service_data "$(pg "$1" ",\"PGDATA\":$(json_text "$2")")"
  check "store $1" true "$(reply_field 'r["success"]')"
}
pg_runs() { "$pg_install/bin/psql" -X -q -t -A -h 127.0.0.1 -p $((5480 + ${1#q})) -d postgres -c 'select 1' 2>&1; }
pg_folder() { echo "$HOME/.quoma/envs/$1/postgresql/$pg_version"; }
pgp=$TMPDIR/pgp
pg_made=$pgp/a/data
pg_store q0 "$pg_made"
killed_when "initdb -D $pg_made" start_postgresql_service "$(pg q0)"
check "PostgreSQL killed half-way" yes "$(half_done "$(pg_folder q0)")"
mkdir -p "$pgp/a/other"
printf 'notes\n' >"$pgp/notes.txt"
printf 'x\n' >"$pgp/a/other/x"
printf 'mine\n' >"$pg_made/mine.txt"
pgp_before=$(tree_sum "$pgp" ./notes.txt ./a/other ./a/data/mine.txt)
call start_postgresql_service "$(pg q0)"
refused_naming "PostgreSQL start" "$pg_made" mine.txt
check "PostgreSQL: the user's files intact" "$pgp_before" "$(tree_sum "$pgp" ./notes.txt ./a/other ./a/data/mine.txt)"
mv "$pg_made/mine.txt" "$pgp/mine.txt"
pgp_before=$(tree_sum "$pgp" ./notes.txt ./a/other ./mine.txt)
call start_postgresql_service "$(pg q0)"
check "PostgreSQL start once the file is moved away" "true 1" "$(reply_field 'r["success"]') $(pg_runs q0)"
check "PostgreSQL: the user's files intact after the repair" "$pgp_before" "$(tree_sum "$pgp" ./notes.txt ./a/other ./mine.txt)"
call stop_postgresql_service "$(pg q0)"

# A chosen PGDATA, empty, whose first start is killed at random moments: every next start
# initialises it and runs. Two chains of five rounds at once, a record and port each.
killed_round() {
  local k=q$1 chosen=$TMPDIR/chosen/q$1 app
  mkdir -p "$chosen"
  pg_store "$k" "$chosen"
  setsid "$INVOKE" start_postgresql_service "{$(pg "$k")}" >/dev/null 2>>"$MF_LOG" &
  app=$!
  sleep "$(python3 -c 'import random; print(random.uniform(0, 0.9))')"
  if [ $(($1 % 2)) = 0 ]; then kill -9 -- "-$app" 2>/dev/null; else kill -9 "$app" 2>/dev/null; fi
  wait "$app" 2>/dev/null
  call start_postgresql_service "$(pg "$k")"
  check "killed first start $1: the next start runs" "true 1" "$(reply_field 'r["success"]') $(pg_runs "$k")"
  [ "$fail" = 0 ] || reply_field 'r["message"]'
  call stop_postgresql_service "$(pg "$k")"
}
chain() { local n; for n in "$@"; do killed_round "$n"; done; exit "$fail"; }
(chain 1 3 5 7 9) &
first=$!
(chain 2 4 6 8 10) &
second=$!
wait "$first" || fail=1
wait "$second" || fail=1

# The same, a file of the user's put into the folder meanwhile: kept, and the refusal names it.
chosen=$TMPDIR/chosen/q11
mkdir -p "$chosen"
pg_store q11 "$chosen"
killed_when "initdb -D $chosen" start_postgresql_service "$(pg q11)"
printf 'mine\n' >"$chosen/mine.txt"
call start_postgresql_service "$(pg q11)"
refused_naming "PostgreSQL start on a filled folder" "$chosen" mine.txt
check "the user's file kept" mine "$(cat "$chosen/mine.txt")"
mv "$chosen/mine.txt" "$TMPDIR/mine.txt"
call start_postgresql_service "$(pg q11)"
check "PostgreSQL start once it is moved away" "true 1" "$(reply_field 'r["success"]') $(pg_runs q11)"
call stop_postgresql_service "$(pg q11)"
finish "killed initialisations and the user's files"
