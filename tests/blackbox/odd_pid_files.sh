#!/usr/bin/env bash
# What a user's machine may leave in place of a server's pid file (a FIFO, a link to a
# user's file, a hard link to one, an empty folder, a folder holding a file, a socket, a
# 10 MB file, the number of another user's process), with Debian's real MariaDB and
# PostgreSQL: status, the guard, start, stop, the data-root move and the record's
# deletion each answer within their limits, a start either clears the entry (never what
# a link points to) or refuses naming it, and no file of the user's changes. Each kind
# and engine is a round of its own, on a record and port of its own, all at once.
# needs-rig: mariadb postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/server_records.bash"

work=$TMPDIR/odd
log=$work/invoke.log
serve_server_archives "$work"

# The user's own files, which links and hard links in the records point at.
user=$HOME/user
mkdir -p "$user/docs"
echo "precious user data" >"$user/precious.txt"
echo "notes" >"$user/docs/notes.txt"
echo "user log" >"$user/server.log"
snapshot() { (cd "$user" && find . -printf '%p %y %s %m %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(snapshot)

# call <limit seconds> <command> <json body>: the reply in $reply, the seconds it took
# in $took; a call still running at the limit is killed (its reply is then empty).
call() {
  local start=$SECONDS
  # The environment, as the page makes it first.
  [ "$2" = save_service_data ] && mkdir -p "$HOME/.quoma/envs/$(json "{$3}" 'j["environmentId"]')"
  reply=$(printf '%s {%s}\n' "$2" "$3" | timeout "$1" "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$log")
  took=$((SECONDS - start))
}
within() {  # name limit: the last call answered within its limit
  [ -n "$reply" ] && [ "$took" -le "$2" ] || { echo "FAIL $1: no answer within $2 s (took $took s, reply '$reply')"; failed=1; }
}
running() { call 30 "get_$1_service_status" "$(record "$1" "$2" "$3")"; json "$reply" 'j["data"]["isRunning"]'; }

kinds=(fifo link hardlink folder full_folder socket big other_user)
place() {  # kind path
  mkdir -p "$(dirname "$2")"
  case $1 in
    fifo) mkfifo "$2" ;;
    link) ln -s "$user/precious.txt" "$2" ;;
    hardlink) ln "$user/precious.txt" "$2" ;;
    folder) mkdir "$2" ;;
    full_folder) mkdir "$2" && echo keep >"$2/keep.txt" ;;
    socket) python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$2" ;;
    big) head -c 10485760 /dev/zero >"$2" ;;
    other_user) printf '1\n%s\n' "$(dirname "$2")" >"$2" ;;  # the namespace's first process, root's
  esac
}
# What a start does with each kind: clears it and starts, or refuses naming it.
refused() { [ "$1" = full_folder ] || [ "$1" = big ]; }

call 300 download_mariadb "\"version\":\"$maria_v\""
check "download mariadb" true "$(json "$reply" 'j["success"]')"
call 300 download_postgresql "\"version\":\"$pg_v\""
wait_until 120 test -x "$HOME/.quoma/services/postgresql/$pg_v/bin/postgres" || fail "postgresql install"

round() {  # engine kind index
  local engine=$1 kind=$2 env=${1:0:1}$3 p rec path said
  case $engine in mariadb) p=$((3400 + $3)) ;; postgresql) p=$((5600 + $3)) ;; esac
  rec=$(record "$engine" "$env" "$p")
  path=$(pid_path "$engine" "$env")
  call 60 save_service_data "$rec"
  # A record with databases, stopped as a crash would leave it.
  call 300 "start_${engine}_service" "$rec"
  check "$engine $kind: first start" true "$(json "$reply" 'j["success"]')"
  call 200 "stop_${engine}_service" "$rec"
  place "$kind" "$path"

  check "$engine $kind: status" false "$(running "$engine" "$env" "$p")"
  within "$engine $kind: status" 30
  call 60 deactive_service_data "$rec"
  within "$engine $kind: guard" 30
  check "$engine $kind: guard passes" true "$(json "$reply" 'j["success"]')"

  call 200 "start_${engine}_service" "$rec"
  within "$engine $kind: start" 120
  said=$(json "$reply" 'j["message"]')
  if refused "$kind"; then
    check "$engine $kind: start refused" false "$(json "$reply" 'j["success"]')"
    contains "$engine $kind: the refusal names the entry" "$path" "$said"
    contains "$engine $kind: the refusal says what to do" "请移走它后再启动" "$said"
    check "$engine $kind: the entry stays" yes "$([ -e "$path" ] && echo yes)"
    check "$engine $kind: nothing runs" false "$(running "$engine" "$env" "$p")"
  else
    check "$engine $kind: start" "true 1" "$(json "$reply" 'j["success"]') $(sql "$engine" "$p" 'select 1')"
    check "$engine $kind: running" true "$(running "$engine" "$env" "$p")"
    check "$engine $kind: the pid file is the server's" "regular file" "$(stat -c %F "$path")"
  fi
  call 200 "stop_${engine}_service" "$rec"
  within "$engine $kind: stop" 150
  check "$engine $kind: stopped" false "$(running "$engine" "$env" "$p")"
  [ -e "$path" ] || [ -L "$path" ] || place "$kind" "$path"  # in place again for the move
  exit "$failed"
}
# The other files the program and the servers write in a record's folder, each a link to
# a user's file: MariaDB's my.cnf (a port setting), its error log and PostgreSQL's log.
linked_files() {
  local m p rec f
  m=$(record mariadb ml 3490)
  call 60 save_service_data "$m"
  call 300 start_mariadb_service "$m"
  call 200 stop_mariadb_service "$m"
  f=$(folder mariadb ml)
  # Made from the record's own (the server reads it through the link), beside the others.
  mkdir -p "$HOME/cnf"
  cp "$f/my.cnf" "$HOME/cnf/my.cnf"
  local copy
  copy=$(stat -c '%s %Y' "$HOME/cnf/my.cnf")$(sha256sum <"$HOME/cnf/my.cnf")
  rm "$f/my.cnf" "$f/logs/error.log"
  ln -s "$HOME/cnf/my.cnf" "$f/my.cnf"
  ln -s "$user/server.log" "$f/logs/error.log"
  call 60 set_mariadb_port "$m,\"port\":3491"
  check "mariadb linked my.cnf: port set" true "$(json "$reply" 'j["success"]')"
  check "mariadb linked my.cnf: the record's own file now" "regular file" "$(stat -c %F "$f/my.cnf")"
  call 200 start_mariadb_service "$(record mariadb ml 3491)"
  check "mariadb linked log: start" "true 1" "$(json "$reply" 'j["success"]') $(sql mariadb 3491 'select 1')"
  check "mariadb linked log: the record's own log now" "regular file" "$(stat -c %F "$f/logs/error.log")"
  call 200 stop_mariadb_service "$(record mariadb ml 3491)"
  check "mariadb linked my.cnf: the user's copy unchanged" "$copy" \
    "$(stat -c '%s %Y' "$HOME/cnf/my.cnf")$(sha256sum <"$HOME/cnf/my.cnf")"
  p=$(record postgresql pl 5690)
  call 60 save_service_data "$p"
  call 300 start_postgresql_service "$p"
  call 200 stop_postgresql_service "$p"
  f=$(folder postgresql pl)
  rm "$f/postgresql.log"
  ln -s "$user/server.log" "$f/postgresql.log"
  call 200 start_postgresql_service "$p"
  check "postgresql linked log: start" "true 1" "$(json "$reply" 'j["success"]') $(sql postgresql 5690 'select 1')"
  check "postgresql linked log: the record's own log now" "regular file" "$(stat -c %F "$f/postgresql.log")"
  call 200 stop_postgresql_service "$p"
  exit "$failed"
}
rounds=()
(linked_files) &
rounds+=($!)
i=0
for kind in "${kinds[@]}"; do
  i=$((i + 1))
  (round mariadb "$kind" "$i") &
  rounds+=($!)
  (round postgresql "$kind" "$i") &
  rounds+=($!)
done
for r in "${rounds[@]}"; do wait "$r" || failed=1; done

# Every kind in place at once: the data-root move copies the records (links as links,
# FIFOs and sockets left out) and answers; the user's files stay as they were.
call 30 get_app_config ""
arg=$(printf '%s' "$reply" | python3 -c 'import json,sys; c=json.load(sys.stdin)["data"]["appConfig"]; c["quomaFolder"]=sys.argv[1]; print(json.dumps({"appConfig": c})[1:-1])' "$HOME/n")
call 120 set_app_config "$arg"
within "move" 60
check "move" true "$(json "$reply" 'j["success"]')"
i=0
for kind in "${kinds[@]}"; do
  i=$((i + 1))
  for engine in mariadb postgresql; do
    env=${engine:0:1}$i
    call 60 delete_service_data "$(record "$engine" "$env" 1)"
    within "$engine $kind: delete after the move" 30
    check "$engine $kind: delete after the move" true "$(json "$reply" 'j["success"]')"
  done
done
check "the user's files are unchanged" "$before" "$(snapshot)"
check "the user's file still holds its data" "precious user data" "$(cat "$user/precious.txt")"
# Nothing comes back by itself: once no program of ours or of the servers runs (in either
# data root), nothing is left that could start one.
starters_gone "$QUOMA_BINARY_DIR/quoma" "$HOME/.quoma/services/" "$HOME/n/services/"
check "no server runs" "" "$(pgrep -u "$(id -u)" -x mariadbd; pgrep -u "$(id -u)" -x postgres)"

if [ $failed -ne 0 ]; then tail -n 40 "$log"; exit 1; fi
echo "odd pid files: all checks passed"
