# Shared by the scripts that drive the real window with node --test (tests/e2e). Sourced,
# not a test of its own (only tests/blackbox/*.sh are).

# window_e2e TIMEOUT_MS FILE...: runs the calling script again inside a session bus of its
# own (once), installs tests/e2e's packages when they are missing or stale, then runs the
# test files (relative to tests/e2e) one at a time, each test bounded by TIMEOUT_MS.
window_e2e() {
  if [ -z "${QUOMA_IN_DBUS:-}" ]; then
    source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/private_bus.bash"
    NO_AT_BRIDGE=1 run_in_private_bus bash "$0"
  fi
  cd "$QUOMA_SOURCE_DIR/tests/e2e"
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --silent
  fi
  export QUOMA_ARTIFACT_DIR="$QUOMA_BINARY_DIR"
  local timeout=$1
  shift
  exec node --test --test-concurrency=1 --test-timeout="$timeout" "$@"
}
