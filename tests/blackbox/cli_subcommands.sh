#!/usr/bin/env bash
# The command line over real runs of the built quoma, without a display: each row gives
# the arguments, the exit code and the exact standard output and standard error. Log
# records (timestamped lines) also go to standard output; they are taken out before the
# comparison, and checked on their own where they matter.
set -euo pipefail
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
e2e_setup
unset DISPLAY WAYLAND_DISPLAY

LOG_LINE='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z [A-Z]+ '
NO_WINDOW=$'quoma: cannot start the window (no display: neither DISPLAY nor WAYLAND_DISPLAY is set); use a subcommand, see quoma --help\n'

# run <args...>: output in $E2E_ROOT/{raw,out,err}, exit code in $CODE.
run() {
  set +e
  "$QUOMA" "$@" >"$E2E_ROOT/raw" 2>"$E2E_ROOT/err"
  CODE=$?
  set -e
  grep -Ev "$LOG_LINE" "$E2E_ROOT/raw" >"$E2E_ROOT/out" || true
}

# row <args as one word list> <code> <stdout> <stderr>
row() {
  local args=$1 code=$2 out=$3 err=$4
  # shellcheck disable=SC2086
  run $args
  [ "$CODE" = "$code" ] || fail "quoma $args: exit $CODE, want $code; stderr: $(cat "$E2E_ROOT/err")"
  [ "$(cat "$E2E_ROOT/out"; echo .)" = "${out}." ] ||
    fail "quoma $args: stdout differs:"$'\n'"$(diff <(printf '%s' "$out") "$E2E_ROOT/out")"
  [ "$(cat "$E2E_ROOT/err"; echo .)" = "${err}." ] ||
    fail "quoma $args: stderr differs:"$'\n'"$(diff <(printf '%s' "$err") "$E2E_ROOT/err")"
}

# A command-line launch must not pay for binding the window's libraries.
if ldd "$QUOMA" | grep -Eq 'libgtk-3|libwebkit2gtk'; then
  fail "quoma links GTK or WebKit itself; they belong to $(basename "$QUOMA")-window only"
fi

NO_ENV=$'错误: 没有激活的环境\n请使用 \'quoma env create <name>\' 创建环境\n或使用 \'quoma env activate <name>\' 激活环境\n'
# The built-in Node.js versions: version, date, LTS.
NODE_VERSIONS=$'v14.21.3 2023-02-16 [LTS]\nv16.20.2 2023-08-08 [LTS]\nv18.20.7 2024-10-03 [LTS]\nv20.19.1 2024-10-03 [LTS]\nv22.14.0 2024-12-03 '
NODE_LIST=$'可用的 nodejs 版本:\n'
NODE_LIST_INSTALLED=$NODE_LIST
while IFS= read -r line; do
  NODE_LIST+="  $line "$'\n'
  mark=""
  [ "${line%% *}" = v20.19.1 ] && mark="✓ 已安装"
  NODE_LIST_INSTALLED+="  $line $mark"$'\n'
done <<<"$NODE_VERSIONS"

# Help and version, matching failures, and what needs no environment.
row "-V" 0 $'Quoma version 0.1.0\n' ""
for args in "--help" "-h" "env --help" "status -e dev --help"; do
  # shellcheck disable=SC2086
  run $args
  [ "$CODE" = 0 ] && [ ! -s "$E2E_ROOT/err" ] || fail "$args: exit $CODE, stderr: $(cat "$E2E_ROOT/err")"
  cmp "$E2E_ROOT/out" "$QUOMA_SOURCE_DIR/tests/golden/cli_help.txt" || fail "$args: help text differs from the golden file"
done
for args in "-v" "--env dev status"; do
  row "$args" 101 "" "$NO_WINDOW"
  [ "$(grep -Ec 'Z ERROR [a-z_]+: CLI (解析错误|处理失败): ' "$E2E_ROOT/raw")" = 2 ] ||
    fail "$args: want the two error records, got: $(cat "$E2E_ROOT/raw")"
done
rm -rf "$HOME" && mkdir "$HOME"

row "list envs" 0 $'环境列表:\n  (无环境)\n' ""
row "status" 1 "" "$NO_ENV"
row "start mysql" 1 "" "$NO_ENV"
row "list services" 0 $'支持的服务类型:\n  nodejs   - Node.js 运行时\n  mongodb  - MongoDB 数据库\n  mysql    - MySQL 数据库\n  redis    - Redis 缓存\n' ""
row "list" 1 "" $'错误: 必须指定列表目标\n用法: quoma list <versions|envs|services>\n'
row "list versions" 1 "" $'错误: 必须指定服务类型\n用法: quoma list versions --service <service>\n'
row "list versions --service mysql" 1 $'可用的 mysql 版本:\n' $'错误: 不支持的服务类型: mysql\n'
row "list versions -s mongodb" 0 $'可用的 mongodb 版本:\n  8.2.1 2024-10-01 \n  8.0.4 2024-09-15 \n  7.0.15 2024-08-20 \n  6.0.14 2024-08-01 \n' ""
row "install nodejs v20.19.1" 1 $'正在下载并安装 nodejs v20.19.1...\n' \
  $'提示: CLI 安装功能需要异步支持\n请使用 GUI 界面进行安装，或等待后续版本支持\n'
row "install nodejs" 1 "" $'错误: 必须指定服务类型和版本\n用法: quoma install <service> <version>\n'
row "env" 1 "" $'错误: 必须指定 env 子命令\n用法: quoma env <create|list|activate|delete>\n'
row "env activate nosuch" 1 $'正在激活环境: nosuch...\n' $'错误: 找不到环境: nosuch\n'
[ ! -e "$HOME/.bashrc" ] && [ ! -e "$HOME/.zshrc" ] || fail "a subcommand wrote the shell profiles"

# Environments: the id is random, read back from the create line.
run env create dev
[ "$CODE" = 0 ] || fail "env create dev: exit $CODE"
ID=$(sed -n 's/^✓ 环境创建成功: dev (ID: \(.*\))$/\1/p' "$E2E_ROOT/out")
[ -n "$ID" ] || fail "env create dev: $(cat "$E2E_ROOT/out")"
[ "$(cat "$E2E_ROOT/out")" = "正在创建环境: dev..."$'\n'"✓ 环境创建成功: dev (ID: $ID)" ] && [ ! -s "$E2E_ROOT/err" ] ||
  fail "env create dev: $(cat "$E2E_ROOT/out" "$E2E_ROOT/err")"
# A second "dev" is allowed, with an id of its own.
run env create dev
ID2=$(sed -n 's/^✓ 环境创建成功: dev (ID: \(.*\))$/\1/p' "$E2E_ROOT/out")
[ "$CODE" = 0 ] && [ -n "$ID2" ] && [ "$ID2" != "$ID" ] || fail "second env create dev: $(cat "$E2E_ROOT/out")"
run env delete "$ID2"
[ "$CODE" = 0 ] || fail "env delete by id: exit $CODE; $(cat "$E2E_ROOT/err")"
row "list envs" 0 $'环境列表:\n'"  dev ($ID)"$'\n' ""
row "status" 1 "" "$NO_ENV"
row "env activate dev" 0 $'正在激活环境: dev...\n✓ 环境激活成功: dev\n' ""
row "env list" 0 $'环境列表:\n'"* dev ($ID)"$'\n' ""
row "status" 0 "所有服务状态 (环境: $ID):"$'\n  (无服务数据)\n' ""
row "status -e nosuch" 0 "所有服务状态 (环境: $ID):"$'\n  (无服务数据)\n' \
  $'警告: 找不到环境 \'nosuch\', 使用当前激活的环境\n'
row "start mysql" 1 "正在启动 mysql 服务 (环境: $ID)..."$'\n' $'提示: 服务启动功能需要访问管理器状态\n请使用 GUI 界面进行操作\n'
row "stop mysql -e dev" 1 "正在停止 mysql 服务 (环境: $ID)..."$'\n' $'提示: 服务停止功能需要访问管理器状态\n请使用 GUI 界面进行操作\n'
profiles_state() { cat "$HOME/.bashrc" "$HOME/.zshrc" 2>/dev/null | md5sum; }
BEFORE_USE=$(profiles_state)
row "use redis 7" 1 "正在激活 redis 版本 7 (环境: $ID)..."$'\n' $'提示: redis 服务暂不支持 CLI 激活\n请使用 GUI 界面进行配置\n'
row "use nodejs ../x" 1 "正在激活 nodejs 版本 ../x (环境: $ID)..."$'\n' \
  $'错误: Node.js ../x 未安装\n提示: 使用 \'quoma install nodejs ../x\' 安装\n'
row "use nodejs v20.19.1" 1 "正在激活 nodejs 版本 v20.19.1 (环境: $ID)..."$'\n' \
  $'错误: Node.js v20.19.1 未安装\n提示: 使用 \'quoma install nodejs v20.19.1\' 安装\n'
[ "$(profiles_state)" = "$BEFORE_USE" ] || fail "a failed use changed the shell profiles"
row "list versions --service nodejs" 0 "$NODE_LIST" ""

# A fake installed Node.js; `use` puts its bin folder on the search path of both profiles.
BIN="$HOME/.quoma/services/nodejs/v20.19.1/bin"
mkdir -p "$BIN"
printf '#!/bin/sh\necho v20.19.1\n' >"$BIN/node"
chmod +x "$BIN/node"
row "list versions --service nodejs" 0 "$NODE_LIST_INSTALLED" ""
# A profile with user content of its own around the block keeps it.
printf 'alias ll="ls -l"\n' >"$HOME/.bashrc"
row "use nodejs v20.19.1" 0 "正在激活 nodejs 版本 v20.19.1 (环境: $ID)..."$'\n✓ 成功激活 nodejs v20.19.1\n请重新打开终端或运行 \'source ~/.zshrc\' 使更改生效\n' ""
for profile in .bashrc .zshrc; do
  grep -qF "$BIN" "$HOME/$profile" || fail "use: no search-path line in $profile: $(cat "$HOME/$profile")"
done
grep -qF 'alias ll="ls -l"' "$HOME/.bashrc" || fail "use lost the user's own line"
[ "$(bash -ic 'command -v node' 2>/dev/null)" = "$BIN/node" ] || fail "bash does not find the activated node"
row "status nodejs" 0 "nodejs 服务状态 (环境: $ID):"$'\n'"  ✓ Active Nodejs - v20.19.1 (Node.js v20.19.1)"$'\n' ""
row "status NODEJS" 0 "NODEJS 服务状态 (环境: $ID):"$'\n'"  ✓ Active Nodejs - v20.19.1 (Node.js v20.19.1)"$'\n' ""
row "status node" 0 "node 服务状态 (环境: $ID):"$'\n' ""

# `use` of a version already stored keeps that record: its id, name and metadata.
NODE_FILE="$HOME/.quoma/envs/$ID/nodejs/v20.19.1/service.json"
python3 - "$NODE_FILE" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
r.update(name="My Node", status="inactive", metadata={"NPM_CONFIG_REGISTRY": "https://registry.example/"})
json.dump(r, open(sys.argv[1], "w"), indent=2)
PY
NODE_ID=$(json "$(cat "$NODE_FILE")" 'j["id"]')
for round in 1 2; do
  row "use nodejs v20.19.1" 0 "正在激活 nodejs 版本 v20.19.1 (环境: $ID)..."$'\n✓ 成功激活 nodejs v20.19.1\n请重新打开终端或运行 \'source ~/.zshrc\' 使更改生效\n' ""
  kept=$(json "$(cat "$NODE_FILE")" '[j["id"], j["name"], j["status"], j["metadata"]]')
  [ "$kept" = "[\"$NODE_ID\", \"My Node\", \"active\", {\"NPM_CONFIG_REGISTRY\": \"https://registry.example/\"}]" ] ||
    fail "use round $round did not keep the stored record: $kept"
done
row "status nodejs" 0 "nodejs 服务状态 (环境: $ID):"$'\n'"  ✓ Active Nodejs - v20.19.1 (My Node)"$'\n' ""
# A setting stored by another process while `use` waits for the record file's lock stays:
# the record is read again once the lock is held.
exec {held}>"$NODE_FILE.lock"
flock -x "$held"
"$QUOMA" use nodejs v20.19.1 >"$E2E_ROOT/use.out" 2>&1 {held}>&- &
USE_PID=$!
waits_at_lock() { ls -l "/proc/$USE_PID/fd" 2>/dev/null | grep -qF "$NODE_FILE.lock"; }
wait_until 60 waits_at_lock || fail "use never opened the record file's lock"
python3 - "$NODE_FILE" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
r["metadata"]["NPM_CONFIG_CACHE"] = "/tmp/cache"
json.dump(r, open(sys.argv[1], "w"), indent=2)
PY
exec {held}>&-
wait "$USE_PID" && ! grep -q "警告" "$E2E_ROOT/use.out" || fail "use behind the lock failed: $(cat "$E2E_ROOT/use.out")"
kept=$(json "$(cat "$NODE_FILE")" '[j["status"], j["metadata"].get("NPM_CONFIG_CACHE")]')
[ "$kept" = '["active", "/tmp/cache"]' ] || fail "use behind the lock wrote over a later setting: $kept"

# Later subcommands leave the block as `use` wrote it.
cp "$HOME/.bashrc" "$E2E_ROOT/bashrc.after-use"
cp "$HOME/.zshrc" "$E2E_ROOT/zshrc.after-use"
for args in "list envs" "status" "env list" "-V"; do
  # shellcheck disable=SC2086
  run $args
  cmp -s "$HOME/.bashrc" "$E2E_ROOT/bashrc.after-use" || fail "$args rewrote .bashrc"
  cmp -s "$HOME/.zshrc" "$E2E_ROOT/zshrc.after-use" || fail "$args rewrote .zshrc"
done

# An id names one environment; a name several share is refused, an exact id comes first.
INVOKE=$QUOMA_BINARY_DIR/quoma-invoke
environment() {  # id name [sort]: listed by sort
  printf '{"environment":{"id":"%s","name":"%s","status":"inactive","sort":%s,"createdAt":"t","updatedAt":"t"}}' \
    "$1" "$2" "${3:-9}"
}
create_env() {  # id name sort
  local made
  made=$("$INVOKE" create_environment "$(environment "$1" "$2" "$3")" 2>/dev/null)
  [ "$(json "$made" 'j["success"]')" = true ] || fail "create_environment $1: $made"
}
create_env o1 Other 1
create_env o2 Other 2
stored=$(md5sum <"$HOME/.quoma/envs/o1/environment.json")
made=$("$INVOKE" create_environment "$(environment o1 Replaced)" 2>/dev/null)
[ "$(json "$made" 'j["success"]')" = false ] && json "$made" 'j["message"]' | grep -qF "Other (ID: o1)" ||
  fail "create_environment with a stored id: $made"
[ "$(md5sum <"$HOME/.quoma/envs/o1/environment.json")" = "$stored" ] || fail "a refused create changed o1"
SHARED=$'错误: 有 2 个环境名为 Other，请用 ID 指定其中之一:\n  Other (o1)\n  Other (o2)\n'
row "env delete Other" 1 $'正在删除环境: Other...\n' "$SHARED"
row "env activate Other" 1 $'正在激活环境: Other...\n' "$SHARED"
[ -d "$HOME/.quoma/envs/o1" ] && [ -d "$HOME/.quoma/envs/o2" ] || fail "a refused delete removed an environment"
# An id that is also two others' name: the id's environment goes, the named ones stay.
create_env Other Third 3
row "env delete Other" 0 $'正在删除环境: Other...\n✓ 环境删除成功: Third\n' ""
[ ! -e "$HOME/.quoma/envs/Other" ] && [ -d "$HOME/.quoma/envs/o1" ] && [ -d "$HOME/.quoma/envs/o2" ] ||
  fail "env delete Other removed the wrong environment: $(ls "$HOME/.quoma/envs")"
row "env delete o2" 0 $'正在删除环境: o2...\n✓ 环境删除成功: Other\n' ""
row "env delete o1" 0 $'正在删除环境: o1...\n✓ 环境删除成功: Other\n' ""

row "env delete dev" 0 $'正在删除环境: dev...\n✓ 环境删除成功: dev\n' ""
row "use nodejs v20.19.1" 1 "" "$NO_ENV"
echo "cli subcommands passed"
