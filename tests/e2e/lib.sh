# Shared by the shell tests of the real window: a private HOME and runtime folder, an
# Xvfb display, and cleanup of everything started. Source it, then call e2e_setup.

QUOMA="${QUOMA_BINARY_DIR:?}/quoma"
E2E_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
E2E_PIDS=()

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  # quoma copies started through other programs: found by our private runtime folder.
  for pid in $(grep -lsz "^XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$E2E_ROOT"
}

e2e_setup() {
  E2E_ROOT=$(mktemp -d /tmp/quoma-e2e.XXXXXX)
  export HOME="$E2E_ROOT/home" XDG_RUNTIME_DIR="$E2E_ROOT/run" NO_AT_BRIDGE=1
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  trap e2e_cleanup EXIT
}

e2e_start_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$E2E_ROOT/display" >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  local i
  for i in $(seq 100); do
    grep -q . "$E2E_ROOT/display" 2>/dev/null && break
    sleep 0.1
  done
  export DISPLAY=":$(head -1 "$E2E_ROOT/display")"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_until <seconds> <command...>: retries the command every 0.1 s.
wait_until() {
  local limit=$1 i
  shift
  for i in $(seq $((limit * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
