#!/usr/bin/env bash
# PostgreSQL's real programs in data roots whose paths its own tools read specially: a
# comma (the server's -k option is a list of folders) gives a server whose socket lies in
# the record's folder; a '$' (initdb runs the server through a shell, its path in double
# quotes) is refused before the download, and a start on such an install is refused with
# what to do before initdb runs.
# needs-rig: postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

version=15.6
work=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT  # the sandbox ends the rest
invoke() { "$QUOMA_BINARY_DIR/quoma-invoke" "$@" 2>>"$work/invoke.log"; }
record_json() { printf '{"id":"pg","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":{"PGPORT":5440},"createdAt":"t","updatedAt":"t"}' "$version"; }
# One quoma-invoke process for the comma root, so the install task it starts runs on.
ask() {  # command [json]: the answer line in $reply
  printf '%s %s\n' "$1" "${2:-}" >&"${Q[1]}"
  reply=
  IFS= read -r -t 300 reply <&"${Q[0]}" || { echo "FAIL no answer to $1"; tail -20 "$work/invoke.log"; exit 1; }
}
fetched() { grep -c 'GET /' "$work/server.log"; }

serve_postgresql_archives "$work"

# A '$' in the data root: refused before anything is fetched.
dollar="$work/d\$x"
mkdir -p "$dollar"
out=$(HOME="$dollar" invoke download_postgresql "{\"version\":\"$version\"}")
refusal="PostgreSQL 的安装路径 \"$dollar/.quoma/services/postgresql/$version\" 含有 initdb 无法处理的字符 '\$' (initdb 经 shell 运行服务器)，请将数据目录换到不含引号、\$、\`、\\ 的路径"
check "'\$' root refused" "下载 PostgreSQL 失败: $refusal" "$(json "$out" 'j["message"]')"
check "nothing fetched for the refused root" 0 "$(fetched)"

# A comma in the data root: installed, started, its socket in the record's folder.
export HOME="$work/a,b"
mkdir -p "$HOME"
install="$HOME/.quoma/services/postgresql/$version"
record="$HOME/.quoma/envs/e1/postgresql/$version"
coproc Q { exec "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>>"$work/invoke.log"; }
# Kept: bash unsets Q_PID as soon as it reaps the coprocess.
q_pid=$Q_PID
ask download_postgresql "{\"version\":\"$version\"}"
check "download" "PostgreSQL $version 下载完成" "$(json "$reply" 'j["message"]')"
# The version is moved into place only once complete.
wait_until 120 test -x "$install/bin/postgres" || { echo "FAIL not installed"; tail -20 "$work/invoke.log"; exit 1; }
mkdir -p "$HOME/.quoma/envs/e1"  # the environment, as the page makes it first
ask save_service_data "{\"environmentId\":\"e1\",\"serviceData\":$(record_json)}"
ask start_postgresql_service "{\"environmentId\":\"e1\",\"serviceData\":$(record_json)}"
check "start" '{"success":true,"message":"PostgreSQL 服务启动成功","data":null}' "$reply"
check "socket in the record folder" yes "$([ -S "$record/.s.PGSQL.5440" ] && echo yes)"
# libpq splits a host list at commas as well: reach the folder through a link.
ln -s "$record" "$work/sockets"
check "a client through the socket" 1 "$("$install/bin/psql" -X -q -t -A -h "$work/sockets" -p 5440 -d postgres -c 'select 1' 2>&1)"
ask stop_postgresql_service "{\"environmentId\":\"e1\",\"serviceData\":$(record_json)}"
check "stop" '{"success":true,"message":"PostgreSQL 服务停止成功","data":null}' "$reply"
eval "exec ${Q[1]}>&-"
wait "$q_pid" 2>/dev/null

# The same install under the '$' root (moved there since): a new cluster is refused before
# initdb runs, saying what to do; nothing starts.
mkdir -p "$dollar/.quoma/services/postgresql"
cp -a "$install" "$dollar/.quoma/services/postgresql/"
mkdir -p "$dollar/.quoma/envs/e1"
HOME="$dollar" invoke save_service_data "{\"environmentId\":\"e1\",\"serviceData\":$(record_json)}" >/dev/null
out=$(HOME="$dollar" invoke start_postgresql_service "{\"environmentId\":\"e1\",\"serviceData\":$(record_json)}")
check "start on a '\$' install refused" false "$(json "$out" 'j["success"]')"
check "the refusal" "初始化数据库失败: $refusal" "$(json "$out" 'j["message"]')"
check "no cluster made there" "" "$(ls -A "$dollar/.quoma/envs/e1/postgresql/$version/data" 2>/dev/null)"
check "nothing runs" "" "$(pgrep -u "$(id -u)" -x postgres)"

if [ $failed -ne 0 ]; then
  echo "--- invoke log"; tail -n 30 "$work/invoke.log"
  exit 1
fi
echo "postgresql paths: all checks passed"
