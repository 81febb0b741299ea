#!/usr/bin/env bash
# A data-root move in one process against a writer in another, 20 rounds each, the second
# process started at a varied offset before or after the first: `quoma env create`,
# `quoma env delete`, `quoma use` and create_service_data from a quoma-invoke session that
# stays open across every move. After both have ended: whatever the writer answered it
# made is in the root in force, whatever it answered it deleted is not there, a refused
# writer made nothing, and a `use` leaves the profiles' block naming the root in force.
# QUOMA_RACE_ROUNDS sets the rounds, QUOMA_RACE_SEED the offsets.
set -u
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
invoke_home_setup
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/move_races.bash"
rounds=${QUOMA_RACE_ROUNDS:-20}
seed=${QUOMA_RACE_SEED:-$((10#$(date +%N) % 32768))}
RANDOM=$seed
echo "offsets from seed $seed"
node_v=v20.19.1

cli() {  # args...: the command line's exit code, then its lines without the log records
  local out code
  out=$("$QUOMA" "$@" 2>&1)
  code=$?
  printf '%s %s' "$code" "$(printf '%s\n' "$out" | grep -Ev '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z ' | tr '\n' '|')"
}
env_id() {  # root name: the id of the environment of that name, empty when none
  python3 - "$1" "$2" <<'PY'
import glob, json, os, sys
for path in glob.glob(os.path.join(sys.argv[1], "envs", "*", "environment.json")):
    try:
        env = json.load(open(path))
    except (OSError, ValueError):
        continue
    if env.get("name") == sys.argv[2]:
        print(env["id"])
PY
}
# The program folders the profiles' block puts on PATH, one per line.
block_paths() {
  sed -n '/^# BEGIN Quoma/,/^# END Quoma/p' "$HOME/.bashrc" 2>/dev/null | grep -o "/[^:\"']*/services/[^:\"']*" | sort -u
}

"$invoke" create_environment '{"environment":{"id":"e1","name":"one","status":"active","createdAt":"t","updatedAt":"t"}}' \
  >/dev/null 2>>"$HOME/move.log"
mkdir -p "$(root_in_force)/services/nodejs/$node_v/bin"
printf '#!/bin/sh\necho %s\n' "$node_v" >"$(root_in_force)/services/nodejs/$node_v/bin/node"
chmod 755 "$(root_in_force)/services/nodejs/$node_v/bin/node"
fill_root 3000 96
next=0
move_times=()

# race <round> <writer command...>: the move and the writer, in the round's order and
# offset; the writer's output in $out_file, the move's answer in move_ok, the roots in
# old_root and new_root.
race() {
  local round=$1
  shift
  old_root=$(root_in_force)
  next=$((next + 1))
  new_root=$HOME/r$next
  out_file=$HOME/writer.out
  plan_round "$round" 450 60
  if ((move_first)); then
    start_move "$new_root" "$HOME/move.out"
    pause_ms "$offset_ms"
    "$@" >"$out_file" 2>&1
  else
    "$@" >"$out_file" 2>&1 &
    local writer=$!
    pause_ms "$offset_ms"
    start_move "$new_root" "$HOME/move.out"
    wait "$writer"
  fi
  end_move "$HOME/move.out"
}
writer_says() { grep -Ev '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z ' "$out_file" | tr '\n' '|'; }

# Tallies: the writer made its change, or was turned away.
declare -A made refused
tally() {  # scenario ok
  if [ "$2" = 1 ]; then made[$1]=$((${made[$1]:-0} + 1)); else refused[$1]=$((${refused[$1]:-0} + 1)); fi
}

for round in $(seq 1 "$rounds"); do
  race "$round" "$QUOMA" env create "late$round"
  said=$(writer_says)
  settle_move "$round" "$old_root" "$new_root"
  case $said in
    *"✓ 环境创建成功: late$round"*)
      tally create 1
      check "round $round: a created environment is in the root in force" 1 \
        "$(env_id "$(root_in_force)" "late$round" | grep -c .)" ;;
    "错误: $moving_text|")
      tally create 0
      check "round $round: a refused create made nothing" "" "$(env_id "$(root_in_force)" "late$round")" ;;
    *) echo "FAIL round $round: env create said: $said"; failed=1 ;;
  esac
done

for round in $(seq 1 "$rounds"); do
  check "round $round: an environment to delete" 0 "$(cli env create "doomed$round" | cut -d' ' -f1)"
  race "$round" "$QUOMA" env delete "doomed$round"
  said=$(writer_says)
  settle_move "$round" "$old_root" "$new_root"
  case $said in
    *"✓ 环境删除成功: doomed$round"*)
      tally delete 1
      check "round $round: a deleted environment is not back" "" "$(env_id "$(root_in_force)" "doomed$round")" ;;
    "错误: $moving_text|")
      tally delete 0
      check "round $round: a refused delete kept the environment" 1 \
        "$(env_id "$(root_in_force)" "doomed$round" | grep -c .)" ;;
    *) echo "FAIL round $round: env delete said: $said"; failed=1 ;;
  esac
done

for round in $(seq 1 "$rounds"); do
  check "round $round: an environment to use in" 0 "$(cli env create "user$round" | cut -d' ' -f1)"
  race "$round" "$QUOMA" use nodejs "$node_v" -e "user$round"
  said=$(writer_says)
  settle_move "$round" "$old_root" "$new_root"
  root=$(root_in_force)
  id=$(env_id "$root" "user$round")
  case $said in
    *"✓ 成功激活 nodejs $node_v"*)
      tally use 1
      check "round $round: the used record is in the root in force" yes \
        "$([ -f "$root/envs/$id/nodejs/$node_v/service.json" ] && echo yes)" ;;
    "错误: $moving_text|")
      tally use 0
      check "round $round: a refused use made no record" no \
        "$([ -e "$root/envs/$id/nodejs" ] && echo yes || echo no)" ;;
    *) echo "FAIL round $round: use said: $said"; failed=1 ;;
  esac
  if ((${made[use]:-0} > 0)); then
    check "round $round: the block's programs are the root in force's" "$root/services/nodejs/$node_v/bin" "$(block_paths)"
  fi
done

coproc Q { exec "$invoke" --lines 2>>"$HOME/session.log"; }
q_pid=$Q_PID
# Plain descriptors: a coprocess's own are closed in the subshell a writer runs in.
exec {q_in}>&"${Q[1]}" {q_out}<&"${Q[0]}"
ask_session() {  # command json: the answer line in $out_file
  printf '%s %s\n' "$1" "$2" >&"$q_in"
  local reply=
  IFS= read -r -t 120 reply <&"$q_out" || { echo "FAIL the session gave no answer to $1"; exit 1; }
  printf '%s\n' "$reply" >"$out_file"
}
for round in $(seq 1 "$rounds"); do
  version=v0.0.$round
  race "$round" ask_session create_service_data \
    "{\"environmentId\":\"e1\",\"request\":{\"id\":\"r$round\",\"name\":\"n$round\",\"type\":\"nodejs\",\"version\":\"$version\"}}"
  said=$(cat "$out_file")
  settle_move "$round" "$old_root" "$new_root"
  folder=$(root_in_force)/envs/e1/nodejs/$version
  case $said in
    *'"message":"服务创建成功","success":true}')
      tally record 1
      check "round $round: the created record is in the root in force" yes "$([ -f "$folder/service.json" ] && echo yes)" ;;
    "{\"success\":false,\"message\":\"$moving_text\",\"data\":null}")
      tally record 0
      check "round $round: a refused create made no record" no "$([ -e "$folder" ] && echo yes || echo no)" ;;
    *) echo "FAIL round $round: create_service_data said: $said"; failed=1 ;;
  esac
done
exec {q_in}>&- {Q[1]}>&-
wait "$q_pid" 2>/dev/null

summary "$rounds rounds each" \
  "env-create=${made[create]:-0}/${refused[create]:-0}" "env-delete=${made[delete]:-0}/${refused[delete]:-0}" \
  "use=${made[use]:-0}/${refused[use]:-0}" "create_service_data=${made[record]:-0}/${refused[record]:-0}" \
  "(made/refused)"
if [ "$failed" -ne 0 ]; then
  echo "--- last log records"; tail -n 30 "$HOME/move.log"
  exit 1
fi
echo "data root move against writers of other processes: all checks passed"
