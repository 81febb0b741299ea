#!/usr/bin/env bash
# The server test sandbox: an unprivileged user, a private loopback and /run, /etc/mysql
# hidden, the build folder readable, orphans reaped, and nothing left running afterwards.
set -u
if [ -z "${QUOMA_IN_SANDBOX:-}" ]; then
  marker=$(mktemp)
  rc=0
  QUOMA_SANDBOX_PASS=MARKER MARKER=$marker bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" || rc=$?
  # The daemon the inner test left behind ended with the sandbox.
  left=$(grep -lsz "^QUOMA_SANDBOX_MARKER=$marker\$" /proc/[0-9]*/environ 2>/dev/null | wc -l)
  rm -f "$marker"
  if [ "$left" != 0 ]; then echo "FAIL $left process(es) outlived the sandbox"; exit 1; fi
  exit "$rc"
fi

fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
check "unprivileged user" "quomatest" "$(id -un)"
[ "$(id -u)" != 0 ] || { echo "FAIL still root"; fail=1; }
check "home is private and ours" "$(id -u)" "$(stat -c %u "$HOME")"
check "the build folder is readable" "yes" "$([ -x "$QUOMA_BINARY_DIR/quoma-invoke" ] && echo yes)"
check "the sources are readable" "yes" "$([ -r "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" ] && echo yes)"
check "/etc/mysql is hidden" "" "$(ls -A /etc/mysql 2>/dev/null)"
check "/run/mysqld is writable" "yes" "$([ -w /run/mysqld ] && echo yes)"
check "only loopback" "lo" "$(ip -o link show | awk -F": " "{print \$2}")"

# A fixed port is free in every sandbox, and the loopback works.
python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 3306)); s.listen(); c=socket.create_connection(("127.0.0.1", 3306)); print("ok")' >"$TMPDIR/port" 2>&1
check "fixed port on the private loopback" "ok" "$(cat "$TMPDIR/port")"

# An orphaned daemon is reaped by the namespace's first process when it ends, and one
# still running at the end is ended with the sandbox (checked outside).
QUOMA_SANDBOX_MARKER=$MARKER setsid sh -c 'sleep 300 & sleep 0.2 & exit 0'
pid=""
for _ in $(seq 600); do
  pid=$(ps -eo pid=,stat=,args= | awk '$3 == "sleep" && $4 == "0.2" {print $1}')
  zombies=$(ps -eo stat= | grep -c '^Z' || true)
  [ -z "$pid" ] && [ "$zombies" = 0 ] && break
  sleep 0.1
done
check "no zombie left by an orphan" "0" "$(ps -eo stat= | grep -c '^Z' || true)"
check "the long daemon still runs inside" "1" "$(ps -eo args= | grep -c '^sleep 300$' || true)"
exit $fail
