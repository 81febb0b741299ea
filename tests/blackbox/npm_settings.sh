#!/usr/bin/env bash
# set_npm_registry through the real managers: exported in both profiles and stored in the
# record's metadata. A value the profiles cannot hold (CR, LF, NUL) is refused by each of
# the npm and pip setters, and nothing is stored: service.json and the profiles stay as
# they were.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
env='{"id":"dev-env","name":"dev","status":"inactive","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"}'
"$bin" create_environment "{\"environment\":$env}" >/dev/null 2>&1 || { echo "FAIL create_environment"; exit 1; }
created=$("$bin" create_service_data '{"environmentId":"dev-env","request":{"id":"n1","name":"Node.js","type":"nodejs","version":"v20.19.1"}}' 2>/dev/null)
record=$(printf '%s' "$created" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["data"]["serviceData"]))')
reply=$("$bin" set_npm_registry "{\"environmentId\":\"dev-env\",\"serviceData\":$record,\"registry\":\"https://registry.npmmirror.com\"}" 2>/dev/null)
case "$reply" in *'"success":true'*) ;; *) echo "FAIL set_npm_registry: $reply"; exit 1 ;; esac
stored=$("$bin" get_environment_all_service_datas '{"environmentId":"dev-env"}' 2>/dev/null |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["serviceDatas"][0]["metadata"]["NPM_CONFIG_REGISTRY"])')
[ "$stored" = "https://registry.npmmirror.com" ] || { echo "FAIL metadata: $stored"; exit 1; }
for profile in .bashrc .zshrc; do
  grep -q 'NPM_CONFIG_REGISTRY' "$home/$profile" || { echo "FAIL no export in $profile"; exit 1; }
done
got=$(HOME="$home" bash -ic 'printf %s "$NPM_CONFIG_REGISTRY"' 2>/dev/null)
[ "$got" = "https://registry.npmmirror.com" ] || { echo "FAIL bash reads: $got"; exit 1; }
# An environment id that names no folder of its own is refused before anything is
# written: no record outside the data root, no export of the value.
reply=$("$bin" set_npm_config_prefix "{\"environmentId\":\"../../nope\",\"serviceData\":$record,\"configPrefix\":\"/tmp/refused-prefix\"}" 2>/dev/null)
expected='{"success":false,"message":"设置 Node.js 配置前缀失败: 无效的环境 ID: \"../../nope\"","data":null}'
[ "$reply" = "$expected" ] || { echo "FAIL refused id: $reply"; exit 1; }
for profile in .bashrc .zshrc; do
  if grep -q 'refused-prefix' "$home/$profile"; then echo "FAIL export written to $profile"; exit 1; fi
done
[ ! -e "$home/nope" ] && [ ! -e "$home/.quoma/nope" ] || { echo "FAIL a folder outside the envs folder"; exit 1; }
# Values with a line break or a NUL: each setter refuses, storing and exporting nothing.
py_created=$("$bin" create_service_data '{"environmentId":"dev-env","request":{"id":"p1","name":"Python","type":"python","version":"3.12.0"}}' 2>/dev/null)
py_record=$(printf '%s' "$py_created" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["data"]["serviceData"]))')
files() { cat "$home"/.quoma/envs/dev-env/*/*/service.json "$home/.bashrc" "$home/.zshrc" | sha256sum; }
before=$(files)
for value in '"a\rb"' '"a\nexport X=1"' '"a\u0000b"'; do
  for call in "set_npm_registry registry nodejs" "set_npm_config_prefix configPrefix nodejs" \
              "set_pip_index_url indexUrl python" "set_pip_trusted_host trustedHost python"; do
    set -- $call
    if [ "$3" = nodejs ]; then data=$record; else data=$py_record; fi
    reply=$("$bin" "$1" "{\"environmentId\":\"dev-env\",\"serviceData\":$data,\"$2\":$value}" 2>/dev/null)
    case "$reply" in
      *'"success":false'*'不能包含回车、换行或空字符'*) ;;
      *) echo "FAIL $1 with $value: $reply"; exit 1 ;;
    esac
  done
done
[ "$(files)" = "$before" ] || { echo "FAIL a refused value changed service.json or a profile"; exit 1; }
echo "npm_settings: all checks passed"
