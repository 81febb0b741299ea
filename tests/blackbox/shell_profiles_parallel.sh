#!/usr/bin/env bash
# Many processes of the application rewriting the shell profiles at once: 24 quoma-invoke
# activations in parallel per round, some rounds with writers killed (SIGKILL) in the
# middle, and lines appended with `>>` between rounds as an installer would. After every
# round each profile is whole: the user's lines, each on its own line, one block holding
# exactly one echo line, a final line feed, at most two backups and no temporary file of
# a writer that is gone.
set -u
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/writers.bash"
rounds=${QUOMA_PARALLEL_ROUNDS:-6}
writers=24

env_json() {  # id name
  printf '{"environment":{"id":"%s","name":"%s","status":"inactive","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"}}' "$1" "$2"
}
for i in 0 1 2; do "$bin" create_environment "$(env_json "e$i" "Env $i")" >/dev/null 2>>"$home/log"; done
printf 'alias ll="ls -l"\n' >"$home/.bashrc"
printf 'setopt no_beep\n' >"$home/.zshrc"

# Checks one profile against the user lines it must hold; prints what is wrong.
check_profile() {  # profile user-lines...
  python3 - "$@" <<'PY'
import os, re, sys
path, expected = sys.argv[1], sys.argv[2:]
problems = []
try:
    text = open(path, encoding="utf-8").read()
except OSError as e:
    print(f"{path}: {e}"); sys.exit(0)
if not text.endswith("\n"):
    problems.append(f"no final line feed ({len(text)} bytes)")
lines = text.split("\n")
for line in expected:
    if lines.count(line) != 1:
        problems.append(f"user line {line!r} found {lines.count(line)} times")
markers = [l for l in lines if "Quoma Environment Block" in l or l.startswith("# WARNING: This block")]
if markers != ["# BEGIN Quoma Environment Block",
               "# WARNING: This block is automatically managed by Quoma. Do not edit manually!",
               "# END Quoma Environment Block"]:
    problems.append(f"marker lines {markers!r}")
else:
    block = lines[lines.index(markers[0]) + 2:lines.index(markers[2])]
    if len(block) != 1 or not re.fullmatch(r'echo Quoma: Current environment is "Env \d, e\d"', block[0]):
        problems.append(f"block lines {block!r}")
folder, name = os.path.split(path)
left = sorted(f for f in os.listdir(folder) if f.startswith(name + ".tmp"))
if left:
    problems.append(f"temporary files left {left!r}")
backups = [f for f in os.listdir(folder) if re.fullmatch(re.escape(name) + r"\.envbak[^.]*", f)]
if len(backups) > 2:
    problems.append(f"{len(backups)} backups")
for p in problems:
    print(f"{path}: {p}")
PY
}

bash_lines=('alias ll="ls -l"')
zsh_lines=('setopt no_beep')
for round in $(seq 1 "$rounds"); do
  pids=()
  for i in $(seq 0 $((writers - 1))); do
    "$bin" activate_environment "$(env_json "e$((i % 3))" "Env $((i % 3))")" >/dev/null 2>>"$home/log" &
    pids+=($!)
  done
  # Every third round kills a few writers wherever they are, mid-write included.
  killed=()
  ((round % 3 == 0)) && kill_some 6 "${pids[@]}"
  wait_writers "round $round: an activation" "${pids[@]}" || fail=1
  # A killed round may leave a killed writer's temporary file; the next write sweeps it.
  if ((${#killed[@]})); then
    "$bin" activate_environment "$(env_json e0 "Env 0")" >/dev/null 2>>"$home/log" ||
      { echo "FAIL round $round: the activation after the kills failed"; fail=1; }
  fi
  out=$(check_profile "$home/.bashrc" "${bash_lines[@]}"; check_profile "$home/.zshrc" "${zsh_lines[@]}")
  if [ -n "$out" ]; then printf 'FAIL round %s\n%s\n' "$round" "$out"; fail=1; break; fi
  echo "export AFTER_ROUND_$round=1" >>"$home/.bashrc"
  echo "export AFTER_ROUND_$round=1" >>"$home/.zshrc"
  bash_lines+=("export AFTER_ROUND_$round=1")
  zsh_lines+=("export AFTER_ROUND_$round=1")
done

# The appended lines run: they are not glued to the block's end marker.
got=$(env -i HOME="$home" PATH=/usr/bin:/bin TERM=dumb /bin/bash -ic 'echo "${AFTER_ROUND_1:-unset}"' 2>/dev/null | tail -n 1)
[ "$got" = 1 ] || { echo "FAIL appended line does not run: $got"; fail=1; }

if [ $fail -ne 0 ]; then
  tail -n 20 "$home/log"
  exit 1
fi
echo "shell_profiles_parallel: $rounds rounds of $writers writers, all checks passed"
