# Shared by the benchmark scripts that serve archives from a loopback server: a work
# folder in $work, and the server (started with tests/e2e/lib.sh's serve_folder, which
# sets server_pid) stopped and the folder removed on exit. Source it after lib.sh.
work=$(mktemp -d)
server_pid=
bench_cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap bench_cleanup EXIT

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
