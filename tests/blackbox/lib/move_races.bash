# Helpers of the scripts that race a data-root move in one process against a writer in
# another. Sourced, not a test of its own (only tests/blackbox/*.sh are). Needs HOME, and
# a check() (tests/e2e/lib.sh or tests/rig/mysql_family.sh).

invoke=$QUOMA_BINARY_DIR/quoma-invoke
moving_text="数据目录正在迁移，请等待迁移完成后再试"

root_in_force() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["quomaFolder"])' "$HOME/.quoma.json"; }

# The data root in force with a tree large enough that a move lasts a few hundred ms:
# small files (each costs its own calls) and one large file written out (no holes). In
# envs/, which is copied last and listed once when its copy begins: a record a writer
# made meanwhile would be missing from the copy, one it removed would be back.
fill_root() {  # files megabytes
  local filler
  filler="$(root_in_force)/envs/filler"
  mkdir -p "$filler/small"
  python3 - "$filler/small" "$1" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], "f%05d" % i), "w") as f:
        f.write("filler %d\n" % i)
PY
  head -c "$(($2 << 20))" /dev/urandom >"$filler/large"
}

# start_move <root> <out file>: set_app_config with the configuration in force moved to
# <root>, in the background; its pid in move_pid, its start in move_started (ns).
start_move() {
  local args
  args=$(python3 -c 'import json,sys; c=json.load(open(sys.argv[1])); c["quomaFolder"]=sys.argv[2]; print(json.dumps({"appConfig": c}))' \
    "$HOME/.quoma.json" "$1")
  move_started=$(date +%s%N)
  "$invoke" set_app_config "$args" >"$2" 2>>"$HOME/move.log" &
  move_pid=$!
}

# end_move <out file>: waits for the move; move_ok true/false, move_ms its run.
end_move() {
  wait "$move_pid"
  move_ms=$((($(date +%s%N) - move_started) / 1000000))
  move_ok=$(python3 -c 'import json,sys; print(str(json.load(open(sys.argv[1]))["success"]).lower())' "$1" 2>/dev/null || echo none)
  move_times+=("$move_ms")
}

pause_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

# A round's order and offset: even rounds start the move first and the writer 0..<move
# span> ms later, odd rounds the writer first and the move 0..<writer span> ms later.
# Sets move_first (1/0) and offset_ms.
plan_round() {  # round move-span writer-span
  if (($1 % 2 == 0)); then
    move_first=1 offset_ms=$((RANDOM % $2))
  else
    move_first=0 offset_ms=$((RANDOM % $3))
  fi
}

# After a round: the move's answer agrees with the configuration, and the old root of a
# move that happened goes (the program keeps it; the rounds would fill the disk).
settle_move() {  # round old-root new-root
  local now
  now=$(root_in_force)
  case $move_ok in
    true) check "round $1: the move's success is in force" "$3" "$now"; rm -rf "$2" ;;
    false) check "round $1: a refused move changed nothing" "$2" "$now" ;;
    *) check "round $1: the move answered" "true or false" "$move_ok" ;;
  esac
}

# One line of counts: how the rounds went, and the moves' median and longest run.
summary() {  # label, then "name=count" words
  local label=$1 sorted
  shift
  sorted=($(printf '%s\n' "${move_times[@]}" | sort -n))
  echo "$label: $* (moves: median ${sorted[$((${#sorted[@]} / 2))]} ms, longest ${sorted[-1]} ms)"
}
