#!/usr/bin/env bash
# The store decides for environments and records, through quoma-invoke with HOME in a
# temporary folder (no servers): the page's stale copy of a deleted environment neither
# brings it back nor touches the profiles, whichever command carries it; a record deleted
# before its environment stays deleted; a switch with an old copy keeps a rename stored by
# another process. Records: odd ids, one id at two places, a relabelled type and a FIFO at
# the record's place are refused with nothing written; a normal create works afterwards.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset BASH_ENV ENV
root="$home/.quoma"
envs="$root/envs"
fail=0
check() {  # name expected actual
  [ "$2" = "$3" ] || { printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fail=1; }
}
check_has() {  # name needle text
  case $3 in *"$2"*) ;; *) printf 'FAIL %s\n  expected to hold: %s\n  actual: %s\n' "$1" "$2" "$3"; fail=1 ;; esac
}
invoke() { "$bin" "$@" 2>>"$home/log"; }
field() {  # reply expression: the value, true and false as JSON writes them
  python3 -c 'import json,sys; r=json.loads(sys.argv[1]); v=eval(sys.argv[2]); print(json.dumps(v) if isinstance(v, bool) else v)' \
    "$1" "$2" 2>/dev/null || echo "unreadable: $1"
}
env_json() {  # id name [status]
  printf '{"environment":{"id":"%s","name":"%s","status":"%s","createdAt":"t","updatedAt":"t"}}' "$1" "$2" "${3:-inactive}"
}
stored_field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$envs/$1/environment.json" "$2" 2>/dev/null; }
# Every entry of the data root with its type and size, and the profiles' bytes.
snapshot() { (cd "$root" && find . -printf '%p %y %s\n' | sort; cat "$home/.bashrc" "$home/.zshrc") | tee "$home/snapshot.$1" | md5sum; }

# --- A deleted environment and the page's stale copy of it.
invoke create_environment "$(env_json e1 Dev)" >/dev/null
invoke create_environment "$(env_json e2 Stale)" >/dev/null
check "e1 active" true "$(field "$(invoke activate_environment "$(env_json e1 Dev)")" 'r["success"]')"
check "e2 deleted" true "$(field "$(invoke delete_environment "$(env_json e2 Stale)")" 'r["success"]')"
before=$(snapshot before)
for cmd in activate_environment deactivate_environment save_environment create_environment; do
  for copy in "$(env_json e2 Stale)" "$(env_json e2 Stale active)"; do
    reply=$(invoke $cmd "$copy")
    check "$cmd with the stale copy: refused" false "$(field "$reply" 'r["success"]')"
    check_has "$cmd says why" "该环境已删除" "$(field "$reply" 'r["message"]')"
  done
done
check "e2 not brought back, profiles unchanged" "$before" "$(snapshot after)"
check_has "e1's echo line kept" 'Current environment is "Dev, e1"' "$(cat "$home/.bashrc")"

# Never stored: a switch is refused and makes nothing; a save makes it, as a create would.
before=$(snapshot before)
for cmd in activate_environment deactivate_environment; do
  reply=$(invoke $cmd "$(env_json nowhere Ghost)")
  check "$cmd of an environment never stored: refused" false "$(field "$reply" 'r["success"]')"
  check_has "$cmd says why" "环境不存在" "$(field "$reply" 'r["message"]')"
done
check "nothing made for it" "$before" "$(snapshot after)"
check "a save of a new environment" true "$(field "$(invoke save_environment "$(env_json fresh Fresh)")" 'r["success"]')"
check "stored" Fresh "$(stored_field fresh name)"

# --- A record deleted before its environment stays deleted, its folder made again or not.
invoke create_environment "$(env_json e3 Third)" >/dev/null
node='{"environmentId":"e3","serviceData":{"id":"n3","name":"Node","type":"nodejs","version":"v20.1.0","status":"inactive","createdAt":"t","updatedAt":"t"}}'
check "n3 stored" true "$(field "$(invoke save_service_data "$node")" 'r["success"]')"
check "n3 deleted" true "$(field "$(invoke delete_service_data "$node")" 'r["success"]')"
check "e3 deleted" true "$(field "$(invoke delete_environment "$(env_json e3 Third)")" 'r["success"]')"
reply=$(invoke save_environment "$(env_json e3 Third)")
check "e3's stale save: refused" false "$(field "$reply" 'r["success"]')"
check "e3 stays gone" gone "$([ -e "$envs/e3" ] || echo gone)"
mkdir -p "$envs/e3"  # as a hand or an older release might
reply=$(invoke save_service_data "$node")
check "n3's stale save into the folder made again: refused" false "$(field "$reply" 'r["success"]')"
check_has "n3's refusal says why" "该服务数据已删除" "$(field "$reply" 'r["message"]')"
check "n3 not brought back" gone "$([ -e "$envs/e3/nodejs" ] || echo gone)"
rmdir "$envs/e3"
reply=$(invoke create_service_data '{"environmentId":"e3","request":{"id":"x3","name":"Web","type":"nginx","version":"1.22.1"}}')
check "a create in the deleted environment: refused" false "$(field "$reply" 'r["success"]')"
check "e3 not made again by it" gone "$([ -e "$envs/e3" ] || echo gone)"

# --- A rename stored by another process outlives a switch with the old copy.
check "e1 renamed" true "$(field "$(invoke save_environment "$(env_json e1 Work active)")" 'r["success"]')"
for cmd in deactivate_environment activate_environment; do
  reply=$(invoke $cmd "$(env_json e1 Dev)")
  check "$cmd with the old copy" true "$(field "$reply" 'r["success"]')"
  check "$cmd answers the stored name" Work "$(field "$reply" 'r["data"]["name"]')"
  check "$cmd keeps the rename" Work "$(stored_field e1 name)"
done
check "e1 active again" active "$(stored_field e1 status)"
check_has "the echo line names the stored name" 'Current environment is "Work, e1"' "$(cat "$home/.zshrc")"

# --- Record ids at the store boundary.
rec() {  # id type version
  python3 -c 'import json,sys; print(json.dumps({"environmentId":"e1","serviceData":{"id":sys.argv[1],"name":"R","type":sys.argv[2],"version":sys.argv[3],"status":"inactive","createdAt":"t","updatedAt":"t"}}))' "$@"
}
create() {  # id type version
  python3 -c 'import json,sys; print(json.dumps({"environmentId":"e1","request":{"id":sys.argv[1],"name":"R","type":sys.argv[2],"version":sys.argv[3]}}))' "$@"
}
check "m1 stored" true "$(field "$(invoke save_service_data "$(rec m1 mariadb 10.11.6)")" 'r["success"]')"
check "n1 stored" true "$(field "$(invoke save_service_data "$(rec n1 nodejs v20.1.0)")" 'r["success"]')"
mkdir -p "$envs/e1/nodejs/v18.0.0" && mkfifo "$envs/e1/nodejs/v18.0.0/service.json"
before=$(snapshot before)
while IFS='|' read -r what id type version needle; do
  id=$(printf '%b' "$id")
  for cmd in save_service_data create_service_data; do
    if [ $cmd = save_service_data ]; then args=$(rec "$id" "$type" "$version"); else args=$(create "$id" "$type" "$version"); fi
    reply=$(invoke $cmd "$args")
    check "$what ($cmd): refused" false "$(field "$reply" 'r["success"]')"
    check_has "$what ($cmd): says why" "$needle" "$(field "$reply" 'r["message"]')"
  done
done <<'CASES'
an empty id||nodejs|v22.0.0|ID 须为一行非空的可打印文字
an id of two lines|x\ny|nodejs|v22.0.0|ID 须为一行非空的可打印文字
an id with a tab|x\ty|nodejs|v22.0.0|ID 须为一行非空的可打印文字
an id with a slash|a/b|nodejs|v22.0.0|不含 / 和
an id with a backslash|a\\b|nodejs|v22.0.0|不含 / 和
m1 at a second place|m1|mariadb|11.4.2|(mariadb 10.11.6, ID: m1)
n1 relabelled python|n1|python|3.12.0|(nodejs v20.1.0, ID: n1)
a FIFO at the place|fifo1|nodejs|v18.0.0|该位置不是普通文件（命名管道）
CASES
reply=$(invoke delete_service_data "$(rec fifo1 nodejs v18.0.0)")
check "delete at the FIFO: refused" false "$(field "$reply" 'r["success"]')"
check_has "delete at the FIFO: names it" "nodejs/v18.0.0/service.json" "$(field "$reply" 'r["message"]')"
check "nothing written" "$before" "$(snapshot after)"
check "the FIFO stays" fifo "$([ -p "$envs/e1/nodejs/v18.0.0/service.json" ] && echo fifo)"
check "m1 stays one record" "10.11.6" "$(ls "$envs/e1/mariadb")"
reply=$(invoke create_service_data "$(create m2 mariadb 11.4.2)")
check "a normal create afterwards" true "$(field "$reply" 'r["success"]')"
check "stored" m2 "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' "$envs/e1/mariadb/11.4.2/service.json")"

if [ $fail -ne 0 ]; then diff "$home/snapshot.before" "$home/snapshot.after"; tail -20 "$home/log"; exit 1; fi
echo "environment store: all checks passed"
