#!/usr/bin/env bash
# Eight processes of the application at once, each adding six hosts through the real sudo
# to one private hosts file (QUOMA_HOSTS_FILE), three rounds: all 48 entries land in one
# block, the file's own lines stay as they were, and a reader polling the file meanwhile
# never finds it without them (nor truncated). The test user and its sudo are those of
# lib/sudo_user.bash; the machine's own files are checked unchanged afterwards.
set -u
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/sudo_user.bash"
rounds=${QUOMA_HOSTS_ROUNDS:-3}
writers=8 per_writer=6

inner() {
  local work=$1 bin=$2
  sudo_user_setup "$work" "/usr/bin/install, /usr/bin/mv, /usr/bin/cp, /usr/bin/rm" || return 1
  # A folder of root's, as /etc is: only sudo makes a file beside the hosts file.
  mkdir -m 755 "$work/etc"
  local hosts=$work/etc/hosts fail=0 round p n
  local own=$'127.0.0.1\tlocalhost\n::1 localhost ip6-localhost\n# the user\'s own note\n192.168.1.9 nas.home\n'
  for round in $(seq 1 "$rounds"); do
    printf '%s' "$own" >"$hosts"
    chmod 644 "$hosts"
    rm -f "$work/stop" "$work/ready"
    python3 - "$hosts" "$work/stop" "$work/ready" "$own" >"$work/reader" <<'PY' &
import os, sys, time
path, stop, ready, own = sys.argv[1:]
reads = bad = 0
while True:
    done = os.path.exists(stop)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    reads += 1
    if not text.startswith(own) or not text.endswith("\n"):
        bad += 1
    if reads == 1:
        open(ready, "w").close()
    if done:
        break
    time.sleep(0.0005)  # its pace: leaves the writers the cores of a small machine
print(reads, bad)
PY
    local reader=$!
    while [ ! -e "$work/ready" ]; do sleep 0.01; done
    local started=$SECONDS pids=()
    for p in $(seq 0 $((writers - 1))); do
      for n in $(seq 1 $per_writer); do
        printf 'add_host {"entry":{"id":"","ip":"10.9.%d.%d","hostname":"h%d-%d.test","comment":null,"enabled":true},"password":"%s"}\n' \
          "$p" "$n" "$p" "$n" "$sudo_pw"
      done >"$work/calls.$p"
      as_sudo_user QUOMA_HOSTS_FILE="$hosts" -- "$bin" --lines <"$work/calls.$p" >"$work/out.$p" &
      pids+=($!)
    done
    wait "${pids[@]}"
    local took=$((SECONDS - started))
    touch "$work/stop"
    wait "$reader"

    local answers entries reads bad
    answers=$(cat "$work"/out.* | grep -c '^{"success":true,"message":"添加 host 成功","data":null}$')
    entries=$(grep -cE '^10\.9\.[0-9]+\.[0-9]+ h[0-9]+-[0-9]+\.test$' "$hosts")
    local expected_lines
    expected_lines=$(for p in $(seq 0 $((writers - 1))); do for n in $(seq 1 $per_writer); do echo "10.9.$p.$n h$p-$n.test"; done; done | sort)
    read -r reads bad <"$work/reader"
    echo "round $round: $answers/48 answers, $entries/48 entries, ${took}s, reader: $reads reads, $bad without the file's own lines"
    [ "$answers" -eq 48 ] || { echo "FAIL round $round: answers"; cat "$work"/out.*; fail=1; }
    [ "$(grep -E '^10\.9\.' "$hosts" | sort)" = "$expected_lines" ] || { echo "FAIL round $round: entries"; cat "$hosts"; fail=1; }
    [ "$(head -n 4 "$hosts")" = "${own%$'\n'}" ] || { echo "FAIL round $round: the file's own lines"; cat "$hosts"; fail=1; }
    [ "$(grep -c 'Quoma Managed Hosts Block' "$hosts")" -eq 2 ] || { echo "FAIL round $round: not one block"; fail=1; }
    [ "$bad" -eq 0 ] || { echo "FAIL round $round: the reader found the file without its own lines"; fail=1; }
    [ "$(stat -c '%a %U %G' "$hosts")" = "644 root root" ] || { echo "FAIL round $round: mode or owner"; fail=1; }
    [ "$(ls -A "$work/etc")" = hosts ] || { echo "FAIL round $round: left beside: $(ls -A "$work/etc")"; fail=1; }
  done
  if grep -qF -- "$sudo_pw" "$work/stderr"; then
    echo "FAIL the password appears in the harness output"; fail=1
  fi
  return $fail
}

sudo_namespace_main "$0" "$@"
sudo_namespace_end
echo "hosts from $writers processes at once: all checks passed"
