#!/usr/bin/env bash
# The managed block says what the stored records say. An active record's variables,
# folders or npm registry changed by a field update, a full save, the custom-service
# commands or a setting are changed in the profiles with it: after its deactivation no
# line of it is left. A save never changes a status (a stale page copy saying "active"
# or "inactive"): record and profiles stay byte for byte. A record that no activation can
# export (stored by hand) is refused before any write: profiles and their backups stay
# as they were, no block is made. Names, values and versions that the profiles or the
# folders cannot hold are refused when stored, and nothing is written.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
fail=0
check() {  # name expected actual
  [ "$2" = "$3" ] || { printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fail=1; }
}
check_has() {  # name needle text
  case $3 in *"$2"*) ;; *) printf 'FAIL %s\n  expected to hold: %s\n  actual: %s\n' "$1" "$2" "$3"; fail=1 ;; esac
}
call() { reply=$("$bin" "$1" "$2" 2>>"$home/log"); }
field() { printf '%s' "$reply" | python3 -c 'import json,sys; r=json.load(sys.stdin); print(r'"$1"')'; }
# The block's lines of a profile, one per line (the marker and warning lines left out).
block() {
  python3 - "$home/$1" <<'PY'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
if "# BEGIN Quoma Environment Block" in lines:
    start = lines.index("# BEGIN Quoma Environment Block") + 2
    print("\n".join(lines[start:lines.index("# END Quoma Environment Block")]))
PY
}
# Both profiles' blocks, their lines sorted and joined with '|' (they must be the same).
blocks() {
  local b z
  b=$(block .bashrc | LC_ALL=C sort | paste -sd'|')
  z=$(block .zshrc | LC_ALL=C sort | paste -sd'|')
  [ "$b" = "$z" ] || { printf 'FAIL the two blocks differ\n  .bashrc: %s\n  .zshrc:  %s\n' "$b" "$z"; fail=1; }
  printf '%s' "$b"
}
# Every file of the home with its bytes, and every folder.
files() { (cd "$home" && find . -path ./log -prune -o -print0 | sort -z | xargs -0 sha256sum 2>&1); }
# The same without the data root: the profiles, their backups and their locks.
profile_files() { (cd "$home" && find . -path ./log -prune -o -path ./.quoma -prune -o -print0 | sort -z | xargs -0 sha256sum 2>&1); }
envs=$home/.quoma/envs
custom() {  # id status metadata: the page's copy of a custom record of e1
  printf '{"environmentId":"e1","serviceData":{"id":"%s","name":"Tool %s","type":"custom","version":"1.0.0","status":"%s","metadata":%s,"createdAt":"t","updatedAt":"t"}%s}' \
    "$1" "$1" "$2" "$3" "${4:-}"
}
status_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$1"; }

printf 'alias ll="ls -l"\n' >"$home/.bashrc"
printf 'setopt no_beep\n' >"$home/.zshrc"
"$bin" create_environment '{"environment":{"id":"e1","name":"dev","status":"inactive","createdAt":"t","updatedAt":"t"}}' >/dev/null 2>>"$home/log"

# --- Each way an active record's lines change, then its deactivation: none of it stays.
# change <label> <command> <arguments> <what the block holds after the change>
start='{"envVars":{"FZ_X":"1"},"paths":["/opt/fz"]}'
change_case() {
  local label=$1 command=$2 args=$3 after=$4
  rm -rf "$envs/e1/custom/c1"
  call save_service_data "$(custom c1 inactive "$start")"
  call active_service_data "$(custom c1 inactive "$start")"
  check "$label: activated" 'export FZ_X="1"|export PATH="/opt/fz:$PATH"' "$(blocks)"
  call "$command" "$args"
  check "$label: answered success" True "$(field '["success"]')"
  check "$label: the block follows the record" "$after" "$(blocks)"
  check "$label: still active" active "$(status_of "$envs/e1/custom/c1/service.json")"
  call deactive_service_data "$(custom c1 active "$start")"
  check "$label: deactivated" True "$(field '["success"]')"
  check "$label: no line left" "" "$(blocks)"
}
change_case "field update of envVars" save_service_data \
  "$(custom c1 active '{"envVars":{"FZ_Y":"2"}}' ',"fields":["metadata.envVars"]')" \
  'export FZ_Y="2"|export PATH="/opt/fz:$PATH"'
change_case "full save" save_service_data \
  "$(custom c1 active '{"envVars":{"FZ_Z":"3"},"paths":["/opt/fz"]}')" \
  'export FZ_Z="3"|export PATH="/opt/fz:$PATH"'
change_case "field update of paths" save_service_data \
  "$(custom c1 active '{"paths":["/opt/new"]}' ',"fields":["metadata.paths"]')" \
  'export FZ_X="1"|export PATH="/opt/new:$PATH"'
change_case "custom-service command" update_custom_service_env_vars \
  "$(custom c1 active "$start" ',"oldEnvVars":{},"envVars":{"FZ_W":"4"}')" \
  'export FZ_W="4"|export PATH="/opt/fz:$PATH"'

# The npm registry: set on the active Node.js record, then changed through `fields` as the
# page does after a setting; the deactivation takes the stored value's line with the rest.
node() {  # status registry [extra]
  printf '{"environmentId":"e1","serviceData":{"id":"n1","name":"Node.js","type":"nodejs","version":"v20.19.1","status":"%s","metadata":{"NODE_PATH":"","NPM_CONFIG_PREFIX":"","NPM_CONFIG_REGISTRY":"%s"},"createdAt":"t","updatedAt":"t"}%s}' \
    "$1" "$2" "${3:-}"
}
call save_service_data "$(node inactive "")"
call active_service_data "$(node inactive "")"
check "node: activated" 'export NODE_PATH=""|export NPM_CONFIG_PREFIX=""' "$(blocks)"
call set_npm_registry "$(node active "" ',"registry":"https://a.example"')"
check "node: registry set" True "$(field '["success"]')"
call save_service_data "$(node active "https://b.example" ',"fields":["metadata.NPM_CONFIG_REGISTRY"]')"
check "node: registry through fields" 'export NODE_PATH=""|export NPM_CONFIG_PREFIX=""|export NPM_CONFIG_REGISTRY="https://b.example"' "$(blocks)"
call deactive_service_data "$(node active "")"
check "node: no line left" "" "$(blocks)"
call active_service_data "$(node inactive "")"
check "node: the stored registry comes back with the activation" 'export NODE_PATH=""|export NPM_CONFIG_PREFIX=""|export NPM_CONFIG_REGISTRY="https://b.example"' "$(blocks)"
call deactive_service_data "$(node active "")"
check "node: deactivated again" "" "$(blocks)"

# --- A save keeps the stored status, whatever the copy says; nothing else changes.
rm -rf "$envs/e1/custom/c1"
call save_service_data "$(custom c1 inactive '{"envVars":{"ST":"1"}}')"
before=$(files)
call save_service_data "$(custom c1 active '{"envVars":{"ST":"1"}}')"
check "status-only save of an inactive record: answered" True "$(field '["success"]')"
check "status-only save of an inactive record: still inactive" inactive "$(status_of "$envs/e1/custom/c1/service.json")"
check "status-only save of an inactive record: no line" "" "$(blocks)"
call active_service_data "$(custom c1 inactive '{"envVars":{"ST":"1"}}')"
sums=$(sha256sum "$home/.bashrc" "$home/.zshrc")
call save_service_data "$(custom c1 inactive '{"envVars":{"ST":"1"}}')"
check "status-only save of an active record: still active" active "$(status_of "$envs/e1/custom/c1/service.json")"
check "status-only save of an active record: profiles byte for byte" "$sums" "$(sha256sum "$home/.bashrc" "$home/.zshrc")"
call deactive_service_data "$(custom c1 active '{}')"
check "status-only save: its line goes with the deactivation" "" "$(blocks)"

# --- Bad names, values and versions are refused when stored; nothing is written.
rm -rf "$envs/e1/custom/c1"
call save_service_data "$(custom c1 active '{"envVars":{"OK":"1"}}')"
before=$(files)
for vars in '{"A=B":"1"}' '{"":"1"}' '{"A B":"1"}' '{"1A":"1"}' '{"A":"x\ny"}' '{"A":"x\rexport B=1"}' '{"A":"x\u0000"}'; do
  call save_service_data "$(custom c1 active "{\"envVars\":$vars}")"
  check "full save of $vars: refused" False "$(field '["success"]')"
  call save_service_data "$(custom c1 active "{\"envVars\":$vars}" ',"fields":["metadata.envVars"]')"
  check "field update of $vars: refused" False "$(field '["success"]')"
  call update_custom_service_env_vars "$(custom c1 active '{}' ",\"oldEnvVars\":{},\"envVars\":$vars")"
  check "custom-service command with $vars: refused" False "$(field '["success"]')"
  call save_service_data "$(custom "c-new" inactive "{\"envVars\":$vars}")"
  check "new record with $vars: refused" False "$(field '["success"]')"
done
call save_service_data "$(node inactive 'a\nexport X=1')"
check "a setting with a line break stored by a save: refused" False "$(field '["success"]')"
check "bad names and values: nothing written" "$before" "$(files)"
for version in '1.0\r\n2' '1.0\n' '1\u001b[31m' '1\u007f' '1\u0085' '1\u202e0' '1\u200f' '1\u2028' 'a/b' 'a\\b' '.' '..' ''; do
  call create_service_data "{\"environmentId\":\"e1\",\"request\":{\"id\":\"v1\",\"name\":\"N\",\"type\":\"nginx\",\"version\":\"$version\"}}"
  check "create with version $version: refused" False "$(field '["success"]')"
  call save_service_data "{\"environmentId\":\"e1\",\"serviceData\":{\"id\":\"v2\",\"name\":\"P\",\"type\":\"python\",\"version\":\"$version\",\"status\":\"inactive\",\"createdAt\":\"t\",\"updatedAt\":\"t\"}}"
  check "save with version $version: refused" False "$(field '["success"]')"
done
check_has "a version's refusal says why" "无效的版本" "$(field '["message"]')"
check "bad versions: nothing written, no folder made" "$before" "$(files)"
call create_service_data '{"environmentId":"e1","request":{"id":"v3","name":"P","type":"python","version":"3.12.0-rc1+ü"}}'
check "a plain version is stored" True "$(field '["success"]')"

# --- A record no activation can export, stored by hand: refused before any write, in a
# home whose profiles have no block yet (the first write would make one, with backups)
# and in one whose profiles have their block and older backups (a write would prune them).
n=0
for vars in '{"A=B":"1"}' '{"":"1"}' '{"A B":"1"}' '{"A":"x\ny"}'; do
  n=$((n + 1))
  rm -rf "$home/.bashrc"* "$home/.zshrc"* "$envs/e1/custom/bad"
  for f in .bashrc .zshrc; do
    printf '# mine\n' >"$home/$f"
    if ((n % 2 == 0)); then
      printf '# BEGIN Quoma Environment Block\n# WARNING: This block is automatically managed by Quoma. Do not edit manually!\nexport KEEP="1"\n# END Quoma Environment Block\n' >>"$home/$f"
      for i in 1 2 3; do printf 'backup %s\n' "$i" >"$home/$f.envbak10$i"; done
    fi
  done
  mkdir -p "$envs/e1/custom/bad"
  printf '{"id":"bad","name":"Bad","type":"custom","version":"1.0.0","status":"inactive","metadata":{"envVars":%s},"createdAt":"t","updatedAt":"t"}\n' "$vars" \
    >"$envs/e1/custom/bad/service.json"
  before="$(profile_files) $(sha256sum <"$envs/e1/custom/bad/service.json")"
  call active_service_data "$(custom bad inactive '{}')"
  check "activation of $vars: refused" False "$(field '["success"]')"
  check "activation of $vars: profiles, backups and record byte for byte" "$before" \
    "$(profile_files) $(sha256sum <"$envs/e1/custom/bad/service.json")"
done

if [ $fail -ne 0 ]; then
  echo "--- last log records"; tail -n 20 "$home/log"
  exit 1
fi
echo "block_follows_records: all checks passed"
