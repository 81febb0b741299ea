#!/usr/bin/env bash
# Environments and service data records through quoma-invoke with HOME in a temporary
# folder: the listing order, saving, activation written into the shell profiles (a fake
# Node.js install found by an interactive bash), deactivation, deletion, refused folder
# names and two custom services of one environment kept apart.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset BASH_ENV ENV
root="$home/.quoma"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
invoke() { "$bin" "$@" 2>>"$home/log"; }
# Reads the JSON reply on stdin and prints the Python expression evaluated on it as `r`.
jq_py() { python3 -c 'import json,sys; r=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }
env_json() {  # id name sort(or "") createdAt
  local sort=""
  [ -n "$3" ] && sort=",\"sort\":$3"
  printf '{"id":"%s","name":"%s","status":"inactive"%s,"createdAt":"%s","updatedAt":"%s"}' "$1" "$2" "$sort" "$4" "$4"
}
# "False" when the reply says success false (no Python start for the many refusals).
succeeded() { case "$1" in *'"success":false'*) echo False ;; *'"success":true'*) echo True ;; *) echo "?" ;; esac; }
snapshot() { (cd "$root" && find . -printf '%p %s\n' | sort; cat envs/*/environment.json 2>/dev/null) | md5sum; }

# Environments: listed with sort first, then by createdAt.
invoke create_environment "{\"environment\":$(env_json c Gamma '' 2026-01-01T00:00:00Z)}" >/dev/null
invoke create_environment "{\"environment\":$(env_json b Beta 2 2026-03-01T00:00:00Z)}" >/dev/null
invoke create_environment "{\"environment\":$(env_json a Alpha 1 2026-02-01T00:00:00Z)}" >/dev/null
invoke create_environment "{\"environment\":$(env_json d Delta '' 2025-12-01T00:00:00Z)}" >/dev/null
mkdir -p "$root/envs/empty-folder" && echo junk >"$root/envs/plain-file"
ids=$(invoke get_all_environments | jq_py '",".join(e["id"] for e in r["data"]["environments"])')
check "environment order" "a,b,d,c" "$ids"

out=$(invoke save_environment "{\"environment\":$(env_json a Renamed 1 2026-02-01T00:00:00Z)}")
check "save message" "环境配置已保存" "$(jq_py 'r["message"]' <<<"$out")"
check "saved name" "Renamed" "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["name"])' "$root/envs/a/environment.json")"
check "exists" "True" "$(invoke is_environment_exists "{\"environment\":$(env_json a x '' t)}" | jq_py 'r["data"]["exists"]')"
check "exists without file" "False" "$(invoke is_environment_exists "{\"environment\":$(env_json empty-folder x '' t)}" | jq_py 'r["data"]["exists"]')"

# Service records of environment a.
mk() { invoke create_service_data "{\"environmentId\":\"a\",\"request\":{\"id\":\"$1\",\"name\":\"$2\",\"type\":\"$3\",\"version\":\"$4\"}}"; }
node=$(mk n1 Node nodejs v20.1.0 | jq_py 'json.dumps(r["data"]["serviceData"])')
mk m1 MySQL mysql 8.0.36 >/dev/null
check "record file" "yes" "$([ -f "$root/envs/a/nodejs/v20.1.0/service.json" ] && echo yes)"
list=$(invoke get_environment_all_service_datas '{"environmentId":"a"}')
check "records listed" "n1:1,m1:2" "$(jq_py '",".join("%s:%s" % (s["id"], s["sort"]) for s in r["data"]["serviceDatas"])' <<<"$list")"
mysql=$(jq_py 'json.dumps(r["data"]["serviceDatas"][1])' <<<"$list")
saved=$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); d["metadata"]["MYSQL_PORT"]=3307; print(json.dumps(d))' "$mysql")
check "save record" '{"data":null,"message":"服务保存成功","success":true}' "$(invoke save_service_data "{\"environmentId\":\"a\",\"serviceData\":$saved}")"
check "saved metadata" "3307" "$(invoke get_environment_all_service_datas '{"environmentId":"a"}' | jq_py '[s for s in r["data"]["serviceDatas"] if s["id"]=="m1"][0]["metadata"]["MYSQL_PORT"]')"
check "delete record" '{"data":null,"message":"服务删除成功","success":true}' "$(invoke delete_service_data "{\"environmentId\":\"a\",\"serviceData\":$saved}")"
check "record folder gone" "no" "$([ -e "$root/envs/a/mysql/8.0.36" ] && echo yes || echo no)"

# Activation of the Node.js record with a fake install tree.
mkdir -p "$root/services/nodejs/v20.1.0/bin"
printf '#!/bin/sh\necho fake-node\n' >"$root/services/nodejs/v20.1.0/bin/node"
chmod +x "$root/services/nodejs/v20.1.0/bin/node"
# PATH holds no node of the machine's own.
mkdir -p "$home/emptybin"
# Only the path lines: the environment's echo line prints too.
found() { env -i HOME="$home" PATH="$home/emptybin" TERM=dumb /bin/bash -ic 'command -v node' 2>/dev/null | grep '^/'; }
check "node before activation" "" "$(found)"
check "activate environment" "环境已激活" "$(invoke activate_environment "{\"environment\":$(env_json a Renamed 1 2026-02-01T00:00:00Z)}" | jq_py 'r["message"]')"
out=$(invoke active_service_data "{\"environmentId\":\"a\",\"serviceData\":$node}")
check "activate record" '{"data":null,"message":"服务 Node v20.1.0 已激活","success":true}' "$out"
check "node found" "$root/services/nodejs/v20.1.0/bin/node" "$(found)"
check "NODE_PATH from metadata" "1" "$(grep -c '^export NODE_PATH=""$' "$home/.bashrc")"
check "record active" "active" "$(invoke get_environment_all_service_datas '{"environmentId":"a"}' | jq_py 'r["data"]["serviceDatas"][0]["status"]')"
out=$(invoke deactive_service_data "{\"environmentId\":\"a\",\"serviceData\":$node}")
check "deactivate record" '{"data":null,"message":"服务 Node v20.1.0 已停用","success":true}' "$out"
check "node gone" "" "$(found)"
check "record inactive" "inactive" "$(invoke get_environment_all_service_datas '{"environmentId":"a"}' | jq_py 'r["data"]["serviceDatas"][0]["status"]')"
check "deactivate environment" "inactive" "$(invoke deactivate_environment "{\"environment\":$(env_json a Renamed 1 2026-02-01T00:00:00Z)}" | jq_py 'r["data"]["status"]')"

# Two custom services of one environment keep their own file, paths and variables.
c1=$(mk c1 ToolA custom 1.0.0 | jq_py 'json.dumps(r["data"]["serviceData"])')
c2=$(mk c2 ToolB custom 1.0.0 | jq_py 'json.dumps(r["data"]["serviceData"])')
with_meta() { python3 -c 'import json,sys; d=json.loads(sys.argv[1]); d["metadata"]={"paths":[sys.argv[2]],"envVars":{sys.argv[3]:sys.argv[4]}}; print(json.dumps(d))' "$@"; }
c1=$(with_meta "$c1" /opt/a/bin TOOL_A one)
c2=$(with_meta "$c2" /opt/b/bin TOOL_B two)
invoke save_service_data "{\"environmentId\":\"a\",\"serviceData\":$c1}" >/dev/null
invoke save_service_data "{\"environmentId\":\"a\",\"serviceData\":$c2}" >/dev/null
customs=$(invoke get_environment_all_service_datas '{"environmentId":"a"}' | jq_py '";".join("%s=%s,%s" % (s["id"], s["metadata"]["paths"][0], s["metadata"]["envVars"]) for s in r["data"]["serviceDatas"] if s["type"]=="custom")')
check "custom records apart" "c1=/opt/a/bin,{'TOOL_A': 'one'};c2=/opt/b/bin,{'TOOL_B': 'two'}" "$customs"
# The harness leaves the block as the previous call wrote it, so both services' lines stay.
invoke active_service_data "{\"environmentId\":\"a\",\"serviceData\":$c1}" >/dev/null
invoke active_service_data "{\"environmentId\":\"a\",\"serviceData\":$c2}" >/dev/null
check "custom exports" 'export TOOL_A="one"|export TOOL_B="two"' "$(grep '^export TOOL_' "$home/.zshrc" | paste -sd'|')"
check "custom path line" "1" "$(grep -c '^export PATH="/opt/b/bin:/opt/a/bin:$PATH"$' "$home/.zshrc")"

# Refused folder names leave the data root untouched.
before=$(snapshot)
for bad in "." ".." "a/b" ""; do
  e=$(env_json "$bad" Bad '' t)
  for cmd in create_environment save_environment delete_environment activate_environment deactivate_environment; do
    err=$("$bin" $cmd "{\"environment\":$e}" 2>&1 >/dev/null); code=$?
    check "$cmd '$bad' rejected" "1" "$code"
    case "$err" in *"无效的环境 ID"*) ;; *) echo "FAIL: $cmd '$bad': $err"; fail=1 ;; esac
  done
  r=$(invoke create_service_data "{\"environmentId\":\"$bad\",\"request\":{\"id\":\"z\",\"name\":\"Z\",\"type\":\"nginx\",\"version\":\"1.22.1\"}}")
  check "create record in '$bad'" "False" "$(succeeded "$r")"
  r=$(invoke create_service_data "{\"environmentId\":\"a\",\"request\":{\"id\":\"z\",\"name\":\"Z\",\"type\":\"nginx\",\"version\":\"$bad\"}}")
  check "create record version '$bad'" "False" "$(succeeded "$r")"
  rec=${node/'"version": "v20.1.0"'/"\"version\": \"$bad\""}
  for cmd in save_service_data delete_service_data active_service_data; do
    r=$(invoke $cmd "{\"environmentId\":\"a\",\"serviceData\":$rec}")
    check "$cmd version '$bad'" "False" "$(succeeded "$r")"
    r=$(invoke $cmd "{\"environmentId\":\"$bad\",\"serviceData\":$node}")
    check "$cmd env '$bad'" "False" "$(succeeded "$r")"
  done
done
check "data root untouched" "$before" "$(snapshot)"

# Deleting an active environment removes its folder.
invoke activate_environment "{\"environment\":$(env_json b Beta 2 2026-03-01T00:00:00Z)}" >/dev/null
check "delete environment" "环境已删除" "$(invoke delete_environment "{\"environment\":{\"id\":\"b\",\"name\":\"Beta\",\"status\":\"active\",\"createdAt\":\"t\",\"updatedAt\":\"t\"}}" | jq_py 'r["message"]')"
check "environment folder gone" "no" "$([ -e "$root/envs/b" ] && echo yes || echo no)"
check "echo line gone" "0" "$(grep -c '^echo Quoma' "$home/.bashrc")"

if [ $fail -ne 0 ]; then cat "$home/log" | tail -20; exit 1; fi
echo "environments: all checks passed"
