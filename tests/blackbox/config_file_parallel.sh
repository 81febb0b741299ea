#!/usr/bin/env bash
# `.quoma.json` under many processes of the application at once: per round 12
# quoma-invoke set_app_config writers (large files, so a write takes many system calls)
# and 12 processes starting up and reading it, some rounds with writers killed (SIGKILL)
# in the middle. Every process that starts finds the configured data root, never the
# defaults; the file always parses; no temporary file of a writer that is gone stays.
set -u
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/writers.bash"
rounds=${QUOMA_PARALLEL_ROUNDS:-4}
root="$home/data"

config_json() {  # round writer
  python3 - "$root" "$1" "$2" <<'PY'
import json, sys
root, r, w = sys.argv[1:]
ids = [f"env-{r}-{w}-{i:05d}" for i in range(2500)]
print(json.dumps({"appConfig": {"quomaFolder": root, "autoStartAppOnLogin": False,
    "autoActivateLastUsedEnvironmentOnAppStart": True, "stopAllServicesOnExit": False,
    "lastUsedEnvironmentIds": ids, "terminalTool": "terminal"}}))
PY
}

"$bin" set_app_config "$(config_json 0 0)" >/dev/null 2>>"$home/log" || { echo "FAIL first set_app_config"; exit 1; }
payloads=()
for w in 0 1 2 3; do payloads+=("$(config_json r "$w")"); done

for round in $(seq 1 "$rounds"); do
  setters=() readers=()
  for i in $(seq 0 11); do
    "$bin" set_app_config "${payloads[$((i % 4))]}" >/dev/null 2>>"$home/log" &
    setters+=($!)
    "$bin" get_app_config >"$home/get.$i" 2>>"$home/log" &
    readers+=($!)
  done
  killed=()
  ((round % 2 == 0)) && kill_some 4 "${setters[@]}"
  wait_writers "round $round: set_app_config" "${setters[@]}" || fail=1
  wait_writers "round $round: get_app_config" "${readers[@]}" || fail=1
  # The next process to start sweeps what killed writers left.
  "$bin" get_app_config >"$home/get.after" 2>>"$home/log"
  python3 - "$home" "$root" "$round" <<'PY' || fail=1
import glob, json, os, sys
home, root, round_ = sys.argv[1:]
failed = False
def fail(text):
    global failed
    print(f"FAIL round {round_}: {text}"); failed = True
for reply in sorted(glob.glob(os.path.join(home, "get.*"))):
    try:
        folder = json.load(open(reply, encoding="utf-8"))["data"]["appConfig"]["quomaFolder"]
    except Exception as e:
        folder = repr(e)
    if folder != root:
        fail(f"{os.path.basename(reply)}: a process started with data root {folder}")
try:
    config = json.load(open(os.path.join(home, ".quoma.json"), encoding="utf-8"))
    if config["quomaFolder"] != root:
        fail(f".quoma.json names {config['quomaFolder']}")
except Exception as e:
    fail(f".quoma.json: {e!r}")
left = [f for f in os.listdir(home) if f.startswith(".quoma.json.") and f != ".quoma.json.lock"]
if left:
    fail(f"files left beside .quoma.json: {left}")
sys.exit(1 if failed else 0)
PY
  [ $fail -eq 0 ] || break
done

if [ $fail -ne 0 ]; then
  grep -v ' INFO \| DEBUG ' "$home/log" | tail -n 20
  exit 1
fi
echo "config_file_parallel: $rounds rounds, all checks passed"
