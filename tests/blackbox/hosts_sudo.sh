#!/usr/bin/env bash
# The hosts commands with the real sudo. A test user with a known password runs the
# developer harness inside a mount namespace where /etc/hosts, passwd, group, shadow and
# sudoers are bind mounts of temporary files (as root sudo would ask for nothing). The
# machine's own files are checked unchanged afterwards.
set -u

inner() {
  local work=$1 bin=$2 uid=47000
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  local user=quomahoststest pw='Right-pw 42'
  local hash
  hash=$(printf '%s\n' "$pw" | openssl passwd -6 -stdin) || return 1

  mkdir -p "$work/home" "$work/tmp"
  chown "$uid:$uid" "$work/home" "$work/tmp"
  chmod 700 "$work/tmp"
  cp /etc/passwd "$work/passwd" && echo "$user:x:$uid:$uid:Quoma test:$work/home:/bin/sh" >>"$work/passwd"
  cp /etc/group "$work/group" && echo "$user:x:$uid:" >>"$work/group"
  cp /etc/shadow "$work/shadow" && echo "$user:$hash:19000:0:99999:7:::" >>"$work/shadow"
  cat >"$work/sudoers" <<SUDOERS
Defaults !fqdn, !syslog, lecture=never, env_reset, timestamp_timeout=0
Defaults secure_path="/usr/sbin:/usr/bin:/sbin:/bin"
root ALL=(ALL:ALL) ALL
$user ALL=(root) /usr/bin/cp
SUDOERS
  chmod 644 "$work/passwd" "$work/group"
  chmod 640 "$work/shadow"
  chmod 440 "$work/sudoers"
  printf '127.0.0.1\tlocalhost\n::1 localhost ip6-localhost\n' >"$work/hosts"
  chmod 644 "$work/hosts"
  for f in passwd group shadow sudoers hosts; do
    mount --bind "$work/$f" "/etc/$f" || return 1
  done
  # sudo's time stamps go to a tmpfs of this namespace, not to the machine's /run.
  if [ -d /run/sudo ]; then mount -t tmpfs tmpfs /run/sudo; else mount -t tmpfs tmpfs /run; fi || return 1

  as_user() {
    setpriv --reuid="$uid" --regid="$uid" --clear-groups \
      env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" LANG=zh_CN.UTF-8 LANGUAGE=zh_CN \
      "$bin" "$@" 2>>"$work/stderr"
  }
  local fail=0 original out
  check() {  # name expected actual
    if [ "$2" != "$3" ]; then
      printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
      fail=1
    fi
  }
  original=$(cat /etc/hosts; echo x)
  local wrong='{"success":false,"message":"密码错误，请重新输入","data":null}'
  local entry='{"id":"","ip":"10.0.0.5","hostname":"app.test","comment":"dev","enabled":true}'

  out=$(as_user add_host "{\"entry\":$entry,\"password\":\"wrong pw\"}")
  check "wrong password reply" "$wrong" "$out"
  check "wrong password leaves the file" "$original" "$(cat /etc/hosts; echo x)"

  out=$(as_user add_host "{\"entry\":$entry,\"password\":\"$pw\"}")
  check "right password reply" '{"success":true,"message":"添加 host 成功","data":null}' "$out"
  local expected
  expected=$(printf '127.0.0.1\tlocalhost\n::1 localhost ip6-localhost\n# BEGIN Quoma Managed Hosts Block\n# WARNING: This block is automatically managed by Quoma. Do not edit manually!\n\n10.0.0.5 app.test # dev\n# END Quoma Managed Hosts Block\nx')
  check "file written by sudo" "$expected" "$(cat /etc/hosts; echo x)"
  check "mode and owner kept" "644 root" "$(stat -c '%a %U' "$work/hosts")"

  out=$(as_user get_hosts)
  check "entries read back" '{"success":true,"message":"获取 hosts 成功","data":{"hosts":[{"comment":"dev","enabled":true,"hostname":"app.test","id":"10.0.0.5_app.test","ip":"10.0.0.5"}]}}' "$out"

  local written
  written=$(cat /etc/hosts; echo x)
  out=$(as_user toggle_host "{\"ip\":\"10.0.0.5\",\"hostname\":\"app.test\",\"password\":\"nope\"}")
  check "wrong password on toggle" "$wrong" "$out"
  check "toggle refused leaves the file" "$written" "$(cat /etc/hosts; echo x)"

  # A sudo first on the search path (where runtime bin folders go) never gets the password.
  mkdir -p "$work/fakebin"
  printf '#!/bin/sh\ncat >"%s/home/fake-sudo-ran"\n' "$work" >"$work/fakebin/sudo"
  chmod 755 "$work/fakebin" "$work/fakebin/sudo"
  out=$(setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -i PATH="$work/fakebin:/usr/bin:/bin" HOME="$work/home" TMPDIR="$work/tmp" \
    "$bin" toggle_host "{\"ip\":\"10.0.0.5\",\"hostname\":\"app.test\",\"password\":\"$pw\"}" 2>>"$work/stderr")
  check "toggle with a sudo on PATH" '{"success":true,"message":"切换 host 状态成功","data":null}' "$out"
  check "the sudo on PATH never ran" "" "$(cat "$work/home/fake-sudo-ran" 2>/dev/null)"
  check "toggled by the system's sudo" "# 10.0.0.5 app.test # dev" "$(grep app.test /etc/hosts)"

  out=$(as_user clear_hosts "{\"password\":\"$pw\"}")
  check "clear reply" '{"success":true,"message":"清空 hosts 成功","data":null}' "$out"
  check "cleared block" "$(printf '127.0.0.1\tlocalhost\n::1 localhost ip6-localhost\n# BEGIN Quoma Managed Hosts Block\n# WARNING: This block is automatically managed by Quoma. Do not edit manually!\n# END Quoma Managed Hosts Block\nx')" "$(cat /etc/hosts; echo x)"
  check "no temporary file left" "" "$(ls -A "$work/tmp")"
  if grep -qF -- "$pw" "$work/stderr"; then
    echo "FAIL the password appears in the harness output"; fail=1
  fi
  return $fail
}

if [ "${1:-}" = inner ]; then
  inner "$2" "$3"
  exit $?
fi

bin="$QUOMA_BINARY_DIR/quoma-invoke"
if [ "$(id -u)" -ne 0 ] || ! command -v sudo >/dev/null || ! unshare --mount true 2>/dev/null; then
  echo "SKIP: needs root, sudo and mount namespaces"
  exit 0
fi
machine_files="/etc/hosts /etc/passwd /etc/group /etc/shadow /etc/sudoers"
# shellcheck disable=SC2086
before=$(sha256sum $machine_files)
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

unshare --mount --propagation private bash "$0" inner "$work" "$bin"
code=$?

# QUOMA_HOSTS_FILE points the manager at another file (reading needs no sudo).
printf '1.1.1.1 outside\n# BEGIN Quoma Managed Hosts Block\n# 10.0.0.7 off.test\n# END Quoma Managed Hosts Block\n' >"$work/other-hosts"
out=$(HOME="$work" QUOMA_HOSTS_FILE="$work/other-hosts" "$bin" get_hosts 2>/dev/null)
if [ "$out" != '{"success":true,"message":"获取 hosts 成功","data":{"hosts":[{"comment":null,"enabled":false,"hostname":"off.test","id":"10.0.0.7_off.test","ip":"10.0.0.7"}]}}' ]; then
  echo "FAIL QUOMA_HOSTS_FILE: $out"
  code=1
fi
# shellcheck disable=SC2086
after=$(sha256sum $machine_files)
if [ "$before" != "$after" ]; then
  echo "FAIL the machine's own files changed"
  code=1
fi
if [ $code -ne 0 ]; then
  echo "--- harness stderr"; cat "$work/stderr" 2>/dev/null
  exit 1
fi
echo "hosts with real sudo: all checks passed"
