#!/usr/bin/env bash
# The hosts commands with the real sudo. A test user with a known password runs the
# developer harness inside a mount namespace where /etc/hosts, passwd, group, shadow and
# sudoers are bind mounts of temporary files (lib/sudo_user.bash). A hosts file mounted
# over, as containers have it, cannot be renamed over: it is written in place, and no
# file is made beside it in /etc. The machine's own files are checked unchanged afterwards.
set -u
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/sudo_user.bash"

inner() {
  local work=$1 bin=$2
  # cp alone: the file mounted over is copied in place, nothing else runs as root.
  sudo_user_setup "$work" /usr/bin/cp || return 1
  local pw=$sudo_pw
  printf '127.0.0.1\tlocalhost\n::1 localhost ip6-localhost\n' >"$work/hosts"
  chmod 644 "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts || return 1
  local etc_before
  etc_before=$(ls -A /etc)

  as_user() { as_sudo_user -- "$bin" "$@"; }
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
  out=$(as_sudo_user PATH="$work/fakebin:/usr/bin:/bin" -- \
    "$bin" toggle_host "{\"ip\":\"10.0.0.5\",\"hostname\":\"app.test\",\"password\":\"$pw\"}")
  check "toggle with a sudo on PATH" '{"success":true,"message":"切换 host 状态成功","data":null}' "$out"
  check "the sudo on PATH never ran" "" "$(cat "$work/home/fake-sudo-ran" 2>/dev/null)"
  check "toggled by the system's sudo" "# 10.0.0.5 app.test # dev" "$(grep app.test /etc/hosts)"

  out=$(as_user clear_hosts "{\"password\":\"$pw\"}")
  check "clear reply" '{"success":true,"message":"清空 hosts 成功","data":null}' "$out"
  check "cleared block" "$(printf '127.0.0.1\tlocalhost\n::1 localhost ip6-localhost\n# BEGIN Quoma Managed Hosts Block\n# WARNING: This block is automatically managed by Quoma. Do not edit manually!\n# END Quoma Managed Hosts Block\nx')" "$(cat /etc/hosts; echo x)"
  check "no temporary file left" "" "$(ls -A "$work/tmp")"
  check "nothing made beside the hosts file" "$etc_before" "$(ls -A /etc)"
  check "still the file mounted over" "$(stat -c %d:%i "$work/hosts") mounted" \
    "$(stat -c %d:%i /etc/hosts) $(findmnt -n /etc/hosts >/dev/null && echo mounted)"
  if grep -qF -- "$pw" "$work/stderr"; then
    echo "FAIL the password appears in the harness output"; fail=1
  fi
  return $fail
}

sudo_namespace_main "$0" "$@"

# QUOMA_HOSTS_FILE points the manager at another file (reading needs no sudo).
printf '1.1.1.1 outside\n# BEGIN Quoma Managed Hosts Block\n# 10.0.0.7 off.test\n# END Quoma Managed Hosts Block\n' >"$work/other-hosts"
mkdir -m 700 "$work/root-run"
out=$(HOME="$work" XDG_RUNTIME_DIR="$work/root-run" QUOMA_HOSTS_FILE="$work/other-hosts" "$bin" get_hosts 2>/dev/null)
if [ "$out" != '{"success":true,"message":"获取 hosts 成功","data":{"hosts":[{"comment":null,"enabled":false,"hostname":"off.test","id":"10.0.0.7_off.test","ip":"10.0.0.7"}]}}' ]; then
  echo "FAIL QUOMA_HOSTS_FILE: $out"
  code=1
fi
sudo_namespace_end
echo "hosts with real sudo: all checks passed"
