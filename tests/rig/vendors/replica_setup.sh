#!/usr/bin/env bash
# replica_setup.sh WORK: run by tests/rig/sandbox.sh --setup as root inside the sandbox's
# namespaces, before the test drops to its user. Makes the vendors' host names reach the
# replica on 127.0.0.1:443 (a private /etc/hosts), makes the replica's test authority the
# only one libcurl trusts (/etc/ssl/certs, its bundle file and its folder, replaced), and
# starts the replica server (tests/rig/vendors/replica_server.py). The test finds
# WORK/replica/requests.log and writes WORK/replica/faults.json.
set -euo pipefail
work=$1
replica="${QUOMA_RIG_DIR:?}/vendors"
[ -f "$replica/hosts.txt" ] || { echo "replica_setup: no replica in $replica (rig.vendors)" >&2; exit 1; }
state="$work/replica"
mkdir -p "$state" "$work/etc-certs"
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  sed 's/^/127.0.0.1 /' "$replica/hosts.txt"
} >"$work/etc-hosts"
chmod 644 "$work/etc-hosts"
mount --bind "$work/etc-hosts" /etc/hosts
cp "$replica/tls/ca.crt" "$work/etc-certs/ca-certificates.crt"
chmod -R a+rX "$work/etc-certs"
mount --bind "$work/etc-certs" /etc/ssl/certs
: >"$state/requests.log"
echo '{}' >"$state/faults.json"
chmod 666 "$state/requests.log" "$state/faults.json"
chmod 755 "$state"
python3 "$(dirname "$0")/replica_server.py" "$replica" "$state" >"$state/server.log" 2>&1 &
for _ in $(seq 1200); do
  [ -f "$state/ready" ] && exit 0
  kill -0 $! 2>/dev/null || break
  sleep 0.05
done
echo "replica_setup: the replica server did not start" >&2
cat "$state/server.log" >&2
exit 1
