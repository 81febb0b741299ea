# Sourced by the scripts that run the real window on a session bus of their own.

# run_in_private_bus COMMAND...: runs COMMAND (with QUOMA_IN_DBUS=1) inside a session bus
# whose daemon has a home folder of its own, then exits with its status. A service the bus
# starts on demand (the keyring the page asks for its access key) takes the daemon's
# environment: with the machine's HOME it would open the user's real keyring.
run_in_private_bus() {
  local bus_home rc=0
  bus_home=$(mktemp -d "${TMPDIR:-/tmp}/quoma-bus-home.XXXXXX")
  HOME=$bus_home QUOMA_IN_DBUS=1 dbus-run-session -- env HOME="$HOME" "$@" || rc=$?
  rm -rf "$bus_home"
  exit "$rc"
}
