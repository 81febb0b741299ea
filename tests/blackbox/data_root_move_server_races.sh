#!/usr/bin/env bash
# A data-root move in one process against a start of the real MariaDB in another, 20
# rounds each, the second process started at a varied offset before or after the first:
# the first start of a fresh record (it initialises the folder for a second or more) and
# the start of an initialised one. After both have ended, one read of /proc: every
# server runs from the root in force (its option file and working folder), a start that
# answered success has its server there with its record, and a refused start left none.
# Then a linked environment folder whose server runs refuses the move, naming the server.
# QUOMA_RACE_ROUNDS sets the rounds, QUOMA_RACE_SEED the offsets.
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/move_races.bash"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
rounds=${QUOMA_RACE_ROUNDS:-20}
seed=${QUOMA_RACE_SEED:-$((10#$(date +%N) % 32768))}
RANDOM=$seed
echo "offsets from seed $seed"

# new_record <env id>: a stored environment with a stored MariaDB record; the server
# commands' arguments for it in rec_args.
new_record() {
  call create_environment "\"environment\":{\"id\":\"$1\",\"name\":\"$1\",\"status\":\"active\",\"createdAt\":\"t\",\"updatedAt\":\"t\"}"
  check "environment $1" true "$(reply_field 'r["success"]')"
  call create_service_data "\"environmentId\":\"$1\",\"request\":{\"id\":\"m-$1\",\"name\":\"MariaDB\",\"type\":\"$TYPE\",\"version\":\"$VERSION\"}"
  check "record $1" true "$(reply_field 'r["success"]')"
  rec_args="\"environmentId\":\"$1\",\"serviceData\":$(reply_field 'json.dumps(r["data"]["serviceData"])')"
}

# One pass over /proc: "pid option-file working-folder" for each mariadbd, paths resolved.
servers_seen() {
  python3 - <<'PY'
import os
for pid in sorted(p for p in os.listdir("/proc") if p.isdigit()):
    try:
        exe = os.readlink(f"/proc/{pid}/exe").removesuffix(" (deleted)")
        args = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")
        cwd = os.readlink(f"/proc/{pid}/cwd")
    except OSError:
        continue
    if os.path.basename(exe) != "mariadbd":
        continue
    conf = next((a[16:].decode() for a in args if a.startswith(b"--defaults-file=")), "-")
    print(pid, os.path.realpath(conf) if conf != "-" else "-", os.path.realpath(cwd))
PY
}

# The checks after both processes ended. Sets started (1/0).
judge_round() {  # label round env-id start-reply-file
  local label=$1 round=$2 env=$3 said root line pid conf cwd count=0
  said=$(cat "$4")
  root=$(readlink -f "$(root_in_force)")
  while read -r pid conf cwd; do
    [ -n "$pid" ] || continue
    count=$((count + 1))
    case "$conf $cwd" in
      "$root/"*" $root/"*) ;;
      *) echo "FAIL $label round $round: server $pid runs outside the root in force $root: $conf, in $cwd"; fail=1 ;;
    esac
  done <<<"$(servers_seen)"
  case $said in
    *'"success":true'*)
      started=1
      check "$label round $round: the started server is the record's" 1 "$count"
      check "$label round $round: its record is in the root in force" yes \
        "$([ -f "$root/envs/$env/$TYPE/$VERSION/service.json" ] && [ -f "$root/envs/$env/$TYPE/$VERSION/my.cnf" ] && echo yes)" ;;
    "{\"success\":false,\"message\":\"$moving_text\",\"data\":null}")
      started=0
      check "$label round $round: a refused start left no server" 0 "$count"
      check "$label round $round: the record is still in the root in force" yes \
        "$([ -f "$root/envs/$env/$TYPE/$VERSION/service.json" ] && echo yes)" ;;
    *) echo "FAIL $label round $round: the start said: $said"; fail=1; started=0 ;;
  esac
}

# race <label> <round> <env id> <server-first span ms>: the move and the start.
race() {
  local label=$1 round=$2 env=$3 old new
  old=$(root_in_force)
  next=$((next + 1))
  new=$HOME/r$next
  plan_round "$round" 450 "$4"
  local start_line="start_${TYPE}_service {$rec_args}"
  if ((move_first)); then
    start_move "$new" "$TMPDIR/move.out"
    pause_ms "$offset_ms"
    printf '%s\n' "$start_line" | "$INVOKE" --lines >"$TMPDIR/start.out" 2>>"$MF_LOG"
  else
    printf '%s\n' "$start_line" | "$INVOKE" --lines >"$TMPDIR/start.out" 2>>"$MF_LOG" &
    local starter=$!
    pause_ms "$offset_ms"
    start_move "$new" "$TMPDIR/move.out"
    wait "$starter"
  fi
  end_move "$TMPDIR/move.out"
  settle_move "$label round $round" "$old" "$new"
  judge_round "$label" "$round" "$env" "$TMPDIR/start.out"
  local key=$started$([ "$move_ok" = true ] && echo 1 || echo 0)
  outcomes[$key]=$((${outcomes[$key]:-0} + 1))
  if ((started)); then
    call "stop_${TYPE}_service" "$rec_args"
    check "$label round $round: stop" true "$(reply_field 'r["success"]')"
    check "$label round $round: no server after the stop" "" "$(servers_seen)"
  fi
}
report() {  # label
  summary "$1" "started-then-move-refused=${outcomes[10]:-0}" "start-refused-during-move=${outcomes[01]:-0}" \
    "started-after-move=${outcomes[11]:-0}" "neither=${outcomes[00]:-0}"
  outcomes=() move_times=()
}

call download_$TYPE "\"version\":\"$VERSION\""
check "download" true "$(reply_field 'r["success"]')"
fill_root 1000 32
next=0
move_times=()
declare -A outcomes

# The first start of a fresh record each round; the environment goes after the round.
for round in $(seq 1 "$rounds"); do
  new_record "f$round"
  race "first start" "$round" "f$round" 1800
  call delete_environment "\"environment\":{\"id\":\"f$round\",\"name\":\"f$round\",\"status\":\"active\",\"createdAt\":\"t\",\"updatedAt\":\"t\"}"
  check "first start round $round: the environment goes" true "$(reply_field 'r["success"]')"
done
report "first start, $rounds rounds"

new_record e1
call "start_${TYPE}_service" "$rec_args"
check "e1 initialised" true "$(reply_field 'r["success"]')"
call "stop_${TYPE}_service" "$rec_args"
for round in $(seq 1 "$rounds"); do
  race "start" "$round" e1 700
done
report "start of an initialised record, $rounds rounds"

# An environment folder kept elsewhere behind a link, its server running: the move sees
# it, refuses naming it, and makes nothing.
root=$(root_in_force)
new_record e2
mkdir -p "$HOME/kept"
mv "$root/envs/e2" "$HOME/kept/e2"
ln -s "$HOME/kept/e2" "$root/envs/e2"
call "start_${TYPE}_service" "$rec_args"
check "the linked record's server starts" true "$(reply_field 'r["success"]')"
config_before=$(cat "$HOME/.quoma.json")
start_move "$HOME/linked" "$TMPDIR/move.out"
end_move "$TMPDIR/move.out"
check "the move is refused naming the server" \
  "设置应用配置失败: 以下服务正在运行，请先停止后再迁移数据目录: MariaDB $VERSION (环境 e2)" \
  "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["message"])' "$TMPDIR/move.out")"
check "the configuration unchanged" "$config_before" "$(cat "$HOME/.quoma.json")"
check "nothing made" no "$([ -e "$HOME/linked" ] && echo yes || echo no)"
call "stop_${TYPE}_service" "$rec_args"
check "the linked record's server stops" true "$(reply_field 'r["success"]')"
start_move "$HOME/linked" "$TMPDIR/move.out"
end_move "$TMPDIR/move.out"
check_has "stopped, the link itself still refuses the move" "以下符号链接指向数据目录之外的文件夹" \
  "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["message"])' "$TMPDIR/move.out")"
check "the linked folder as the user made it" "$HOME/kept/e2" "$(readlink "$root/envs/e2")"
check "no server left" "" "$(servers_seen)"
finish "data root move against server starts of another process"
