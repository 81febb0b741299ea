#!/usr/bin/env bash
# A running server whose pid file a cleaner emptied, filled with garbage or removed, or
# replaced by a FIFO or a link to a user's file, with Debian's real MariaDB and
# PostgreSQL: the status says running, a start ends nothing and starts no second server
# (a client's session lives on), a restart and a stop end the server itself, and the
# user's file is byte-identical afterwards (PostgreSQL writes its state into its pid file
# on its way down). The entry is laid anew before each command. Each kind and engine is
# a round of its own, on a record and port of its own, all at once.
# needs-rig: mariadb postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/server_records.bash"

work=$TMPDIR/running
log=$work/invoke.log
serve_server_archives "$work"

user=$HOME/user
mkdir -p "$user"
printf 'precious user data\nsecond line\n' >"$user/precious.txt"
snapshot() { stat -c '%s %Y %h' "$user/precious.txt"; sha256sum <"$user/precious.txt"; }
before=$(snapshot)

call() {  # <command> <json body>: the reply in $reply
  [ "$1" = save_service_data ] && mkdir -p "$HOME/.quoma/envs/$(json "{$2}" 'j["environmentId"]')"
  reply=$(printf '%s {%s}\n' "$1" "$2" | timeout 300 "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
}
said() { json "$reply" 'j["success"]'; json "$reply" 'j["message"]'; }
# The server's own log lines for each start it completed.
readies() {
  case $1 in
    mariadb) grep -c 'ready for connections' "$(folder "$@")/logs/error.log" ;;
    postgresql) grep -c 'database system is ready to accept connections' "$(folder "$@")/postgresql.log" ;;
  esac
}
# What of the record runs: the processes with its option file, or working in its data folder.
record_processes() {
  case $1 in
    mariadb) pgrep -u "$(id -u)" -f -- "--defaults-file=$(folder "$@")/my.cnf" ;;
    postgresql) find /proc/[0-9]*/cwd -maxdepth 0 -lname "$(realpath -m "$(folder "$@")/data")" 2>/dev/null | cut -d/ -f3 ;;
  esac
}
sessions() {  # engine port: the sessions sleeping in `select sleep`
  case $1 in
    mariadb) sql mariadb "$2" "select count(*) from information_schema.processlist where info = 'select sleep(600)'" ;;
    postgresql) sql postgresql "$2" "select count(*) from pg_stat_activity where query = 'select pg_sleep(600)'" ;;
  esac
}
lay() {  # kind path
  case $1 in
    empty) : >"$2" ;;
    garbage) rm -f "$2" && printf 'not a pid\n\377\n' >"$2" ;;
    removed) rm -f "$2" ;;
    fifo) rm -f "$2" && mkfifo "$2" ;;
    link) rm -f "$2" && ln -s "$user/precious.txt" "$2" ;;
  esac
}
started_text() { case $1 in mariadb) echo "MariaDB 启动命令已发送" ;; postgresql) echo "PostgreSQL 服务启动成功" ;; esac; }
stopped_text() { case $1 in mariadb) echo "停止 MariaDB 成功" ;; postgresql) echo "PostgreSQL 服务停止成功" ;; esac; }

call download_mariadb "\"version\":\"$maria_v\""
check "download mariadb" true "$(json "$reply" 'j["success"]')"
call download_postgresql "\"version\":\"$pg_v\""
wait_until 120 test -x "$HOME/.quoma/services/postgresql/$pg_v/bin/postgres" || fail "postgresql install"

round() {  # engine kind index
  local engine=$1 kind=$2 env=${1:0:1}$3 p rec path server ready client name="$1 $2"
  case $engine in mariadb) p=$((3500 + $3)) ;; postgresql) p=$((5800 + $3)) ;; esac
  rec=$(record "$engine" "$env" "$p")
  path=$(pid_path "$engine" "$env")
  call save_service_data "$rec"
  call "start_${engine}_service" "$rec"
  check "$name: first start" "true 1" "$(json "$reply" 'j["success"]') $(sql "$engine" "$p" 'select 1')"
  server=$(head -n 1 "$path")
  ready=$(readies "$engine" "$env")
  case $engine in
    mariadb) sql mariadb "$p" 'select sleep(600)' >/dev/null & ;;
    postgresql) sql postgresql "$p" 'select pg_sleep(600)' >/dev/null & ;;
  esac
  client=$!
  wait_until 60 test "$(sessions "$engine" "$p")" = 1 || echo "FAIL $name: no session"

  lay "$kind" "$path"
  call "get_${engine}_service_status" "$rec"
  check "$name: status" true "$(json "$reply" 'j["data"]["isRunning"]')"

  lay "$kind" "$path"
  call "start_${engine}_service" "$rec"
  check "$name: start answers as for a running server" "true $(started_text "$engine")" "$(said | paste -sd' ')"
  check "$name: the same server runs, its session with it" "$server 1" "$(record_processes "$engine" "$env" | grep -x "$server") $(sessions "$engine" "$p")"
  check "$name: no second server started" "$ready" "$(readies "$engine" "$env")"
  check "$name: the pid file names the server again" "regular file $server" "$(stat -c %F "$path") $(head -n 1 "$path")"
  # The postmaster's own lines, which it, pg_ctl and psql read back.
  [ "$engine" = postgresql ] && check "$name: postmaster.pid's lines" "$(folder "$engine" "$env")/data $p 127.0.0.1 ready" \
    "$(sed -n '2p;4p;6p;8p' "$path" | tr -s ' \n' ' ' | sed 's/ $//')"
  kill "$client" 2>/dev/null

  lay "$kind" "$path"
  call "restart_${engine}_service" "$rec"
  check "$name: restart" "true $(started_text "$engine") 1" "$(said | paste -sd' ') $(sql "$engine" "$p" 'select 1')"
  check "$name: restart ended the old server" "" "$(kill -0 "$server" 2>/dev/null && echo alive)"
  check "$name: restart started one server" "$((ready + 1))" "$(readies "$engine" "$env")"

  lay "$kind" "$path"
  call "stop_${engine}_service" "$rec"
  check "$name: stop" "true $(stopped_text "$engine")" "$(said | paste -sd' ')"
  check "$name: nothing of the record runs" "" "$(record_processes "$engine" "$env")"
  call "get_${engine}_service_status" "$rec"
  check "$name: status after the stop" false "$(json "$reply" 'j["data"]["isRunning"]')"
  exit "$failed"
}
rounds=()
i=0
for kind in empty garbage removed fifo link; do
  i=$((i + 1))
  for engine in mariadb postgresql; do
    (round "$engine" "$kind" "$i") &
    rounds+=($!)
  done
done
for r in "${rounds[@]}"; do wait "$r" || failed=1; done
check "the user's file is byte-identical" "$before" "$(snapshot)"
check "no server runs" "" "$(pgrep -u "$(id -u)" -x mariadbd; pgrep -u "$(id -u)" -x postgres)"

if [ $failed -ne 0 ]; then tail -n 40 "$log"; exit 1; fi
echo "running server pid files: all checks passed"
