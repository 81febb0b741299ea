# Helpers of the scripts that run many writer processes at once and kill some of them.
# Sourced, not a test of its own (only tests/blackbox/*.sh are).

# Every writer runs quoma-invoke with HOME in a folder of the script's own, removed on
# exit; `fail` becomes 1 at the first check that fails.
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
fail=0

# kill_some N pid...: kills (SIGKILL) the first N processes, each after a short random
# pause, wherever they are, mid-write included; adds those it killed to `killed`.
kill_some() {
  local count=$1 victim
  shift
  for victim in "${@:1:$count}"; do
    sleep "0.0$((RANDOM % 40))"
    kill -KILL "$victim" 2>/dev/null && killed+=("$victim")
  done
}

# wait_writers label pid...: waits for each process; one that was not killed and ended
# with a non-zero status is reported, and the function then returns 1.
wait_writers() {
  local label=$1 pid code status=0
  shift
  for pid in "$@"; do
    wait "$pid"
    code=$?
    if [ "$code" -ne 0 ] && [[ " ${killed[*]} " != *" $pid "* ]]; then
      echo "FAIL $label exited $code"
      status=1
    fi
  done
  return $status
}
