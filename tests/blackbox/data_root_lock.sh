#!/usr/bin/env bash
# The data root's lock between processes of the real binaries. While another process
# holds its gate (as a move does from before its checks to its end), every writer is turned
# away at once: the command line prints why and exits 1, the command harness answers a
# failure, and nothing is written; readers answer as ever. And a quoma-invoke session that
# was open while another process moved the data root works on the new root afterwards.
set -u
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
invoke_home_setup
invoke=$QUOMA_BINARY_DIR/quoma-invoke
root_json() {  # root: set_app_config's argument with the configuration in force moved there
  "$invoke" get_app_config '{}' 2>/dev/null |
    python3 -c 'import json,sys; c=json.load(sys.stdin)["data"]["appConfig"]; c["quomaFolder"]=sys.argv[1]; print(json.dumps({"appConfig": c}))' "$1"
}
env_names() {  # root: the names of its environments, sorted
  cat "$1"/envs/*/environment.json 2>/dev/null | python3 -c 'import json,sys
text = sys.stdin.read()
names, at = [], 0
while True:
    at = text.find("{", at)
    if at < 0: break
    obj, end = json.JSONDecoder().raw_decode(text, at)
    names.append(obj["name"]); at = end
print(" ".join(sorted(names)))'
}
cli() {  # args...: the command line's exit code and its lines without the log records
  local out
  out=$("$QUOMA" "$@" 2>&1)
  printf '%s %s' "$?" "$(printf '%s\n' "$out" | grep -Ev '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z ' | tr '\n' '|')"
}

old=$HOME/.quoma
check "a first environment" 0 "$(cli env create first | cut -d' ' -f1)"
mkdir -p "$old/services/nodejs/v20.19.1/bin"
printf '#!/bin/sh\necho v20.19.1\n' >"$old/services/nodejs/v20.19.1/bin/node"
chmod 755 "$old/services/nodejs/v20.19.1/bin/node"
config_before=$(cat "$HOME/.quoma.json")
profile_before=$(cat "$HOME/.bashrc" 2>/dev/null)

# The gate held exclusively, as by a move in another process.
exec {gate}>"$HOME/.quoma-data-root.gate"
flock -x "$gate"
moving="数据目录正在迁移，请等待迁移完成后再试"
check "env create refused" "1 错误: $moving|" "$(cli env create late)"
check "env activate refused" "1 错误: $moving|" "$(cli env activate first)"
check "env delete refused" "1 错误: $moving|" "$(cli env delete first)"
check "use refused" "1 错误: $moving|" "$(cli use nodejs v20.19.1 -e first)"
contains "a reader answers" "0 环境列表:|  first (" "$(cli list envs)"
check "the harness's writer refused" "{\"success\":false,\"message\":\"$moving\",\"data\":null}" \
  "$("$invoke" create_environment '{"environment":{"id":"e2","name":"two","status":"inactive","createdAt":"t","updatedAt":"t"}}' 2>/dev/null)"
check "the harness's move refused" "{\"data\":{},\"message\":\"设置应用配置失败: $moving\",\"success\":false}" \
  "$("$invoke" set_app_config "$(root_json "$HOME/elsewhere")" 2>/dev/null)"
check "the harness's reader answers" true \
  "$("$invoke" get_all_environments '{}' 2>/dev/null | python3 -c 'import json,sys; print(str(json.load(sys.stdin)["success"]).lower())')"
check "no environment written" "first" "$(env_names "$old")"
check "no record written" "" "$(ls "$old/envs"/*/ 2>/dev/null | grep -v environment.json)"
check "the configuration unchanged" "$config_before" "$(cat "$HOME/.quoma.json")"
check "the profiles unchanged" "$profile_before" "$(cat "$HOME/.bashrc" 2>/dev/null)"
check "nothing made elsewhere" no "$([ -e "$HOME/elsewhere" ] && echo yes || echo no)"
exec {gate}>&-
check "writers go on once the gate is left" 0 "$(cli env create late | cut -d' ' -f1)"

# A session open across another process's move: its next commands work on the new root.
coproc Q { exec "$invoke" --lines 2>"$home/session.log"; }
q_pid=$Q_PID
ask() {  # command [json]: the answer line in $reply
  printf '%s %s\n' "$1" "${2:-}" >&"${Q[1]}"
  reply=
  IFS= read -r -t 60 reply <&"${Q[0]}" || { echo "FAIL no answer to $1"; exit 1; }
}
ask get_app_config '{}'
check "the session starts on the old root" "$old" "$(printf '%s' "$reply" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["appConfig"]["quomaFolder"])')"
check "another process moves the root" "设置应用配置成功" \
  "$("$invoke" set_app_config "$(root_json "$HOME/moved")" 2>/dev/null | python3 -c 'import json,sys; print(json.load(sys.stdin)["message"])')"
ask get_all_environments '{}'
check "the session lists the new root's environments" "first late" \
  "$(printf '%s' "$reply" | python3 -c 'import json,sys; print(" ".join(sorted(e["name"] for e in json.load(sys.stdin)["data"]["environments"])))')"
ask create_environment '{"environment":{"id":"e3","name":"three","status":"inactive","createdAt":"t","updatedAt":"t"}}'
check "the session's writer" true "$(printf '%s' "$reply" | python3 -c 'import json,sys; print(str(json.load(sys.stdin)["success"]).lower())')"
check "written in the new root" "first late three" "$(env_names "$HOME/moved")"
check "not in the old one" "first late" "$(env_names "$old")"
exec {Q[1]}>&-
wait "$q_pid" 2>/dev/null

if [ "$failed" -ne 0 ]; then
  echo "--- session log"; tail -n 20 "$home/session.log"
  exit 1
fi
echo "data root lock between processes: all checks passed"
