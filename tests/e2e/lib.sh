# Shared by the shell tests of the real binaries: a private HOME and runtime folder, an
# Xvfb display, a loopback file server, and cleanup of everything started. Source it, then
# call e2e_setup (or e2e_window_session, or invoke_home_setup for quoma-invoke alone).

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
  wait_until 60 grep -q . "$E2E_ROOT/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$E2E_ROOT/display")"
}

# e2e_window_session "$@": runs the calling script again inside its own session bus (once),
# then makes the private HOME and starts the display.
e2e_window_session() {
  if [ -z "${QUOMA_IN_DBUS:-}" ]; then
    source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/private_bus.bash"
    run_in_private_bus bash "$0" "$@"
  fi
  e2e_setup
  e2e_start_display
}

# invoke_home_setup: a private HOME in $home with its data and runtime folders inside,
# removed on exit, and no display.
invoke_home_setup() {
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY
}

# serve_folder <dir> <log>: a python http.server for <dir> on a free loopback port. Sets
# server_pid, and port (empty when it did not start within 60 s); the caller stops it.
serve_folder() {
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" >"$2" 2>&1 &
  server_pid=$!
  port=
  wait_until 60 grep -q ' port [0-9]* ' "$2" && port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$2" | head -n 1)
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# check <name> <expected> <actual>, contains <name> <needle> <text>: a failed check is
# printed and sets failed=1, so that a script reports every failed check before it exits.
failed=0
check() {
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failed=1
  fi
}
contains() {
  case "$3" in *"$2"*) ;; *) printf 'FAIL %s\n  expected to contain: %s\n  actual: %s\n' "$1" "$2" "$3"; failed=1 ;; esac
}
# json <json text> <python expression over j>: strings bare, anything else as JSON.
json() {
  printf '%s' "$1" | python3 -c 'import json,sys; j=json.load(sys.stdin); v=eval(sys.argv[1]); print(v if isinstance(v,str) else json.dumps(v,ensure_ascii=False))' "$2"
}

# serve_postgresql_archives <work dir>: the PostgreSQL rig's archives, each with its .sha256
# beside it as the vendor publishes them, served on loopback; QUOMA_SOURCES names them.
serve_postgresql_archives() {
  serve_folder "$QUOMA_RIG_DIR/postgresql/www" "$1/server.log"
  [ -n "$port" ] || fail "loopback server did not start"
  cat >"$1/sources.json" <<JSON
{"services": {"postgresql": {"urls": ["http://127.0.0.1:$port/{archive}"],
                             "sha256List": "http://127.0.0.1:$port/{archive}.sha256"}}}
JSON
  export QUOMA_SOURCES="$1/sources.json"
}

# secret_service_owned: whether a Secret Service holds its name on the session bus; a
# keyring daemon just started takes it a moment after its start returns.
secret_service_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}

# serve_server_archives <work dir>: the MariaDB and PostgreSQL rigs' archives on one
# loopback server (MariaDB's digest pinned, PostgreSQL's beside each archive); QUOMA_SOURCES
# names them. Sets maria_archive.
serve_server_archives() {
  maria_archive=mariadb-10.11.6-linux-systemd-x86_64.tar.gz
  mkdir -p "$1/www"
  ln -s "$QUOMA_RIG_DIR/mariadb" "$1/www/mariadb"
  ln -s "$QUOMA_RIG_DIR/postgresql/www" "$1/www/postgresql"
  serve_folder "$1/www" "$1/server.log"
  [ -n "$port" ] || fail "loopback server did not start"
  cat >"$1/sources.json" <<JSON
{"services": {
  "mariadb": {"urls": ["http://127.0.0.1:$port/mariadb/{archive}"],
              "sha256": {"$maria_archive": "$(awk -v a="$maria_archive" '$2 == a {print $1}' "$QUOMA_RIG_DIR/mariadb/SHA256SUMS")"}},
  "postgresql": {"urls": ["http://127.0.0.1:$port/postgresql/{archive}"],
                 "sha256List": "http://127.0.0.1:$port/postgresql/{archive}.sha256"}}}
JSON
  export QUOMA_SOURCES="$1/sources.json"
}

# programs_running <path prefix>...: the pids of the processes whose command line names a
# path under one of the prefixes (a zombie's names none).
programs_running() {
  local IFS=$'\n'
  ps -ww -eo pid=,args= | PREFIXES="$*" awk 'BEGIN { n = split(ENVIRON["PREFIXES"], p, "\n") }
    { for (i = 1; i <= n; i++) if (index($0, p[i])) { print $1; next } }'
}
nothing_running() { [ -z "$(programs_running "$@")" ]; }

# starters_gone <path prefix>...: waits until no program under the prefixes runs, our own and
# the servers' (then nothing is left that could start a server), and checks it.
starters_gone() {
  wait_until 60 nothing_running "$@"
  check "nothing left that could start a server" "" "$(programs_running "$@")"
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
