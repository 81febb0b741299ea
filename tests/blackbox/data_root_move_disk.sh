#!/usr/bin/env bash
# A data-root move onto a disk too small for it (a 1 MiB tmpfs in the sandbox's own mount
# namespace): the move fails with the disk's own reason, takes away everything it made
# there, leaves the configuration naming the old root, and the next move, onto room
# enough, succeeds.
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" --root -- bash "$0" "$@"
invoke=$QUOMA_BINARY_DIR/quoma-invoke
failed=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failed=1
  fi
}
root_in_force() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["quomaFolder"])' "$HOME/.quoma.json"; }
move() {  # root: the reply's message
  local config
  config=$("$invoke" get_app_config '{}' 2>/dev/null |
    python3 -c 'import json,sys; c=json.load(sys.stdin)["data"]["appConfig"]; c["quomaFolder"]=sys.argv[1]; print(json.dumps({"appConfig": c}))' "$1")
  "$invoke" set_app_config "$config" 2>>"$TMPDIR/invoke.log" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["message"])'
}

old=$HOME/.quoma
"$invoke" get_app_config '{}' >/dev/null 2>&1
mkdir -p "$old/services/python/3.12.0/bin" "$old/envs/e1/postgresql/15.6/data"
head -c $((3 << 20)) /dev/urandom >"$old/services/python/3.12.0/bin/python3.12"
ln -s python3.12 "$old/services/python/3.12.0/bin/python3"
echo 15 >"$old/envs/e1/postgresql/15.6/data/PG_VERSION"
chmod 700 "$old/envs/e1/postgresql/15.6/data"
config_before=$(cat "$HOME/.quoma.json")

small=$TMPDIR/small
mkdir -p "$small"
mount -t tmpfs -o size=1m tmpfs "$small"
message=$(move "$small/a/b/root")
case $message in
  "设置应用配置失败: 迁移 services 文件夹失败: \"$small/a/b/root/.quoma-move.tmp-"*"/services/python/3.12.0/bin/python3.12\": No space left on device") ;;
  *) echo "FAIL the failure names the file and the disk's reason"; echo "  actual: $message"; failed=1 ;;
esac
check "the configuration names the old root" "$config_before" "$(cat "$HOME/.quoma.json")"
check "nothing is left on the small disk" "" "$(ls -A "$small")"
check "the old root is whole" "$((3 << 20))" "$(stat -c %s "$old/services/python/3.12.0/bin/python3.12")"

check "the next move succeeds" "设置应用配置成功" "$(move "$TMPDIR/big/root")"
check "in force" "$TMPDIR/big/root" "$(root_in_force)"
check "the file arrived" "$(sha256sum <"$old/services/python/3.12.0/bin/python3.12")" \
  "$(sha256sum <"$TMPDIR/big/root/services/python/3.12.0/bin/python3.12")"
check "the link arrived" python3.12 "$(readlink "$TMPDIR/big/root/services/python/3.12.0/bin/python3")"
check "the data folder's mode" 700 "$(stat -c %a "$TMPDIR/big/root/envs/e1/postgresql/15.6/data")"

umount "$small"
if [ $failed -ne 0 ]; then
  echo "--- log"; tail -n 20 "$TMPDIR/invoke.log"
  exit 1
fi
echo "data root move onto a full disk: all checks passed"
