#!/usr/bin/env bash
# Two active custom records of one environment export the same variable and name the same
# folder, each also a line of its own. Rounds of two processes at once: both deactivated
# (deactivate‖deactivate), then one deactivated while the other is activated
# (deactivate‖activate). After every round the block holds exactly the lines the records
# stored as active need: the shared line while one of them is active, none once neither is.
set -u
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/writers.bash"
rounds=${QUOMA_PARALLEL_ROUNDS:-30}
envs=$home/.quoma/envs

record() {  # id status
  printf '{"environmentId":"e1","serviceData":{"id":"%s","name":"Tool %s","type":"custom","version":"1.0.0","status":"%s","metadata":{"envVars":{"SHARED_VAR":"1","OWN_%s":"%s"},"paths":["/opt/shared","/opt/%s"]},"createdAt":"t","updatedAt":"t"}}' \
    "$1" "$1" "$2" "$1" "$1" "$1"
}
switch() {  # command id
  "$bin" "$1" "$(record "$2" active)" 2>>"$home/log" | grep -q '"success":true' ||
    { echo "FAIL round $round: $1 $2 did not succeed"; return 1; }
}

# What the stored records need against what each profile's block holds; prints what differs.
check_block() {
  python3 - "$envs/e1/custom" "$home/.bashrc" "$home/.zshrc" <<'PY'
import json, os, sys
folder, profiles = sys.argv[1], sys.argv[2:]
exports, paths, active = set(), set(), []
for rid in sorted(os.listdir(folder)):
    r = json.load(open(os.path.join(folder, rid, "service.json")))
    if r["status"] != "active":
        continue
    active.append(rid)
    exports |= {f'export {k}="{v}"' for k, v in r["metadata"]["envVars"].items()}
    paths |= set(r["metadata"]["paths"])
for profile in profiles:
    lines = open(profile, encoding="utf-8").read().split("\n")
    block = lines[lines.index("# BEGIN Quoma Environment Block") + 2:lines.index("# END Quoma Environment Block")]
    got_paths = set()
    for line in block:
        if line.startswith('export PATH="'):
            got_paths |= {p for p in line[len('export PATH="'):-1].split(":") if p != "$PATH"}
    got = {l for l in block if not l.startswith("export PATH=")}
    if got != exports or got_paths != paths or len(block) != len(got) + (1 if paths else 0):
        print(f"{os.path.basename(profile)} with {active or 'none'} active: holds {block}, "
              f"needs {sorted(exports)} and PATH {sorted(paths)}")
PY
}

"$bin" create_environment '{"environment":{"id":"e1","name":"dev","status":"inactive","createdAt":"t","updatedAt":"t"}}' >/dev/null 2>>"$home/log"
for id in c1 c2; do "$bin" save_service_data "$(record $id inactive)" >/dev/null 2>>"$home/log"; done

for round in $(seq 1 "$rounds"); do
  # deactivate ‖ deactivate
  switch active_service_data c1 || fail=1
  switch active_service_data c2 || fail=1
  switch deactive_service_data c1 &
  a=$!
  switch deactive_service_data c2 &
  b=$!
  wait "$a" || fail=1
  wait "$b" || fail=1
  out=$(check_block)
  [ -z "$out" ] || { printf 'FAIL round %s, both deactivated at once\n%s\n' "$round" "$out"; fail=1; }
  # deactivate ‖ activate, the sides taking turns
  on=c1 off=c2
  ((round % 2 == 0)) && on=c2 off=c1
  switch active_service_data "$off" || fail=1
  switch deactive_service_data "$off" &
  a=$!
  switch active_service_data "$on" &
  b=$!
  wait "$a" || fail=1
  wait "$b" || fail=1
  out=$(check_block)
  [ -z "$out" ] || { printf 'FAIL round %s, %s deactivated while %s activated\n%s\n' "$round" "$off" "$on" "$out"; fail=1; }
  switch deactive_service_data "$on" || fail=1
  [ "$fail" -eq 0 ] || break
done

if [ $fail -ne 0 ]; then
  tail -n 20 "$home/log"
  exit 1
fi
echo "shared_lines_parallel: $rounds rounds of deactivate‖deactivate and deactivate‖activate, all checks passed"
