#!/usr/bin/env bash
# MariaDB server figures with the real server of the test rig, in the server sandbox
# (run as root from the repository):
#   start to ready through start_mariadb_service in a running back end (quoma-invoke
#   --lines, as the window calls it), and as a whole quoma-invoke process, against starting
#   mariadbd --defaults-file by hand and polling its socket every 5 ms until the server's
#   handshake arrives (a server that only listens is still starting, and hangs when told
#   to stop then), alternating, in one run (target: command / by hand <= 1.2);
#   get_mariadb_service_status of 5 running records, 100 calls each, in process (target
#   p99 < 20 ms).
# Usage: bench/mysql_servers.sh [build folder] [rounds]
set -euo pipefail
if [ -z "${QUOMA_IN_SANDBOX:-}" ]; then
  export QUOMA_SOURCE_DIR=${QUOMA_SOURCE_DIR:-$PWD}
  export QUOMA_BINARY_DIR=$(cd "${1:-build}" && pwd)
  export QUOMA_RIG_DIR=$QUOMA_BINARY_DIR/rig
  bash "$QUOMA_SOURCE_DIR/tests/rig/build_mariadb.sh" >/dev/null
  QUOMA_SANDBOX_PASS=ROUNDS ROUNDS=${2:-7} exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$QUOMA_SOURCE_DIR/bench/mysql_servers.sh"
fi
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
call download_mariadb '"version":"10.11.6"'
kill "$server_pid"; server_pid=
envs=(b1 b2 b3 b4 b5)
for i in "${!envs[@]}"; do
  store "${envs[$i]}"
  call initialize_mariadb "$(record "${envs[$i]}"),\"rootPassword\":\"bench\",\"port\":\"$((3311 + i))\""
  [ "$(reply_field 'r["success"]')" = true ] || { echo "initialise failed: $reply"; exit 1; }
done

# Start to ready, alternating the three ways on record b1.
INVOKE=$INVOKE ARGS="{$(record b1)}" MARIADBD="$INSTALL/bin/mariadbd" F="$(folder b1)" python3 - <<'PY'
import json, os, signal, socket, statistics, subprocess, time
invoke, args, f = os.environ["INVOKE"], os.environ["ARGS"], os.environ["F"]
backend = subprocess.Popen([invoke, "--lines"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True, bufsize=1)
def ask(command):
    backend.stdin.write("%s %s\n" % (command, args))
    reply = backend.stdout.readline()
    assert json.loads(reply)["success"], reply
def in_backend():
    t = time.monotonic()
    ask("start_mariadb_service")
    took = time.monotonic() - t
    ask("stop_mariadb_service")
    return took
def whole_process():
    t = time.monotonic()
    out = subprocess.run([invoke, "start_mariadb_service", args], capture_output=True, text=True).stdout
    took = time.monotonic() - t
    assert json.loads(out)["success"], out
    ask("stop_mariadb_service")
    return took
def by_hand():
    t = time.monotonic()
    p = subprocess.Popen([os.environ["MARIADBD"], "--defaults-file=%s/my.cnf" % f], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(f + "/tmp/mysql.sock")
            s.settimeout(1)
            if s.recv(1):
                break
            time.sleep(0.005)
        except OSError:
            time.sleep(0.005)
        finally:
            s.close()
    took = time.monotonic() - t
    p.send_signal(signal.SIGTERM)
    p.wait()
    return took
rounds = int(os.environ.get("ROUNDS", "7"))
cmd, proc, hand = [], [], []
for _ in range(rounds):
    hand.append(by_hand())
    cmd.append(in_backend())
    proc.append(whole_process())
c, w, h = statistics.median(cmd), statistics.median(proc), statistics.median(hand)
print("mariadb start to ready: command %.0f ms, mariadbd by hand %.0f ms, ratio %.2f over %d rounds (target <= 1.2)"
      % (c * 1000, h * 1000, c / h, rounds))
print("mariadb start to ready as a whole quoma-invoke process: %.0f ms, ratio %.2f to by hand" % (w * 1000, w / h))
backend.stdin.close()
backend.wait()
PY

for e in "${envs[@]}"; do
  call start_mariadb_service "$(record "$e")"
  [ "$(reply_field 'r["success"]')" = true ] || { echo "start failed: $reply"; exit 1; }
done
"$QUOMA_BINARY_DIR/bench_mysql_status" 10.11.6 "${envs[@]}"
for e in "${envs[@]}"; do call stop_mariadb_service "$(record "$e")"; done
