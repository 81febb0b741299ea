#!/usr/bin/env bash
# Environments written by several processes at once, for QUOMA_RACE_SECONDS (10 s): three
# create and delete environments with `quoma env create` and `quoma env delete`, one
# renames an environment with save_environment (the page's way, from the file as it last
# read it), and three move the command line's mark with `quoma env activate`. Every
# acknowledged delete stays done, every acknowledged create that was not deleted stays,
# and the last acknowledged name is the one stored.
set -u
quoma="$QUOMA_BINARY_DIR/quoma"
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset DISPLAY WAYLAND_DISPLAY
envs="$home/.quoma/envs"
work="$home/work"
mkdir -p "$work"
seconds=${QUOMA_RACE_SECONDS:-10}
fail=0
check() {  # name expected actual
  [ "$2" = "$3" ] || { printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fail=1; }
}

"$quoma" env create base >/dev/null 2>&1 || { echo "FAIL: the first create"; exit 1; }
"$bin" create_environment '{"environment":{"id":"renamed","name":"R0","status":"inactive","createdAt":"t","updatedAt":"t"}}' \
  >/dev/null 2>>"$work/log"
echo R0 >"$work/last-name"
end=$((SECONDS + seconds))

creator() {  # index
  local n=0 id
  while [ $SECONDS -lt $end ]; do
    n=$((n + 1))
    id=$("$quoma" env create "c$1-$n" 2>>"$work/log" | sed -n 's/^✓ 环境创建成功: .* (ID: \(.*\))$/\1/p')
    [ -n "$id" ] || { echo "create c$1-$n" >>"$work/failed"; continue; }
    # Every other one stays a while, so that the activators list environments that go.
    if ((n % 2)); then
      echo "$id" >>"$work/kept.$1"
    elif "$quoma" env delete "$id" >/dev/null 2>>"$work/log"; then
      echo "$id" >>"$work/deleted.$1"
      if [ -s "$work/kept.$1" ]; then
        id=$(head -n 1 "$work/kept.$1") && sed -i 1d "$work/kept.$1"
        if "$quoma" env delete "$id" >/dev/null 2>>"$work/log"; then echo "$id" >>"$work/deleted.$1"; else echo "$id" >>"$work/kept.$1"; fi
      fi
    else
      echo "delete $id" >>"$work/failed"
    fi
  done
}

renamer() {
  local n=0 copy reply
  while [ $SECONDS -lt $end ]; do
    n=$((n + 1))
    copy=$(python3 -c 'import json,sys; e=json.load(open(sys.argv[1])); e["name"]=sys.argv[2]; print(json.dumps({"environment": e}))' \
      "$envs/renamed/environment.json" "R$n" 2>/dev/null) || continue
    reply=$("$bin" save_environment "$copy" 2>>"$work/log")
    case $reply in *'"success":true'*) echo "R$n" >"$work/last-name" ;; *) echo "rename R$n: $reply" >>"$work/failed" ;; esac
  done
}

activator() {  # index
  local n=0 target
  while [ $SECONDS -lt $end ]; do
    n=$((n + 1))
    if ((n % 2)); then target=base; else target=renamed; fi
    if "$quoma" env activate "$target" >/dev/null 2>>"$work/log"; then echo "$target" >>"$work/activated.$1"; fi
  done
}

pids=()
for i in 1 2 3; do creator "$i" & pids+=($!); done
renamer & pids+=($!)
for i in 1 2 3; do activator "$i" & pids+=($!); done
wait "${pids[@]}"

deleted=$(cat "$work"/deleted.* 2>/dev/null | wc -l)
kept=$(cat "$work"/kept.* 2>/dev/null | wc -l)
activations=$(cat "$work"/activated.* 2>/dev/null | wc -l)
undone=0
for id in $(cat "$work"/deleted.* 2>/dev/null); do [ -e "$envs/$id/environment.json" ] && undone=$((undone + 1)); done
lost=0
for id in $(cat "$work"/kept.* 2>/dev/null); do [ -e "$envs/$id/environment.json" ] || lost=$((lost + 1)); done
echo "acknowledged: $deleted deletes, $kept creates kept, $(cat "$work/last-name") the last of the renames, $activations activations"
check "acknowledged deletes undone" 0 "$undone"
check "acknowledged creates lost" 0 "$lost"
check "the last acknowledged name stored" "$(cat "$work/last-name")" \
  "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["name"])' "$envs/renamed/environment.json")"
check "no failed operation" "" "$(cat "$work/failed" 2>/dev/null)"
[ "$deleted" -gt 0 ] && [ "$activations" -gt 0 ] && [ "$(cat "$work/last-name")" != R0 ] ||
  { echo "FAIL: the run did too little to show anything"; fail=1; }
# The mark names one environment once the activators are done: a rename from a copy read
# before the mark moved neither takes it away nor brings it back.
marked=$(python3 -c '
import json, os, sys
print(sum(1 for d in os.listdir(sys.argv[1]) if os.path.isfile(os.path.join(sys.argv[1], d, "environment.json"))
          and json.load(open(os.path.join(sys.argv[1], d, "environment.json"))).get("isDefault") is True))' "$envs")
check "environments holding the mark" 1 "$marked"

if [ $fail -ne 0 ]; then tail -20 "$work/log"; exit 1; fi
echo "environment store races: all checks passed"
