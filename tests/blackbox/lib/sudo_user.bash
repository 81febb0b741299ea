# Real sudo run by a test user with a known password (as root sudo asks for nothing), for
# the hosts scripts. Sourced, not a test of its own (only tests/blackbox/*.sh are).
#
# A script calls sudo_namespace_main "$0" "$@" first: run as `<script>` it checks what it
# needs, notes the machine's own files, runs `<script> inner <work> <bin>` in a private
# mount namespace, and checks the machine's files unchanged afterwards; run as
# `<script> inner …` it calls the script's own `inner` function and exits with its status.
# Inside, sudo_user_setup makes the user and as_sudo_user runs a program as that user.

machine_files="/etc/hosts /etc/passwd /etc/group /etc/shadow /etc/sudoers"

sudo_namespace_main() {
  local script=$1
  shift
  if [ "${1:-}" = inner ]; then
    inner "$2" "$3"
    exit $?
  fi
  bin="$QUOMA_BINARY_DIR/quoma-invoke"
  if [ "$(id -u)" -ne 0 ] || ! command -v sudo >/dev/null || ! unshare --mount true 2>/dev/null; then
    echo "SKIP: needs root, sudo and mount namespaces"
    exit 0
  fi
  # shellcheck disable=SC2086
  machine_before=$(sha256sum $machine_files)
  work=$(mktemp -d)
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  unshare --mount --propagation private bash "$script" inner "$work" "$bin"
  code=$?
}

# Fails the script (code 1) when a machine file changed; prints the harness's stderr on failure.
sudo_namespace_end() {
  local after
  # shellcheck disable=SC2086
  after=$(sha256sum $machine_files)
  if [ "$machine_before" != "$after" ]; then
    echo "FAIL the machine's own files changed"
    code=1
  fi
  if [ "$code" -ne 0 ]; then
    echo "--- harness stderr"
    cat "$work/stderr" 2>/dev/null
    exit 1
  fi
}

# sudo_user_setup <work> <commands the user may run as root>: the user (sudo_user, uid
# sudo_uid, password sudo_pw) with its home, temporary and runtime folders under <work>,
# and /etc/passwd, group, shadow, sudoers bind-mounted over with it added; sudo's time
# stamps on a tmpfs of this namespace, not the machine's /run.
sudo_user_setup() {
  local work=$1 allowed=$2 uid=47000 hash
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  sudo_uid=$uid sudo_user=quomahoststest sudo_pw='Right-pw 42' sudo_work=$work
  hash=$(printf '%s\n' "$sudo_pw" | openssl passwd -6 -stdin) || return 1
  mkdir -p "$work/home" "$work/tmp" "$work/run"
  chown "$uid:$uid" "$work/home" "$work/tmp" "$work/run"
  chmod 700 "$work/tmp" "$work/run"
  cp /etc/passwd "$work/passwd" && echo "$sudo_user:x:$uid:$uid:Quoma test:$work/home:/bin/sh" >>"$work/passwd"
  cp /etc/group "$work/group" && echo "$sudo_user:x:$uid:" >>"$work/group"
  cp /etc/shadow "$work/shadow" && echo "$sudo_user:$hash:19000:0:99999:7:::" >>"$work/shadow"
  cat >"$work/sudoers" <<SUDOERS
Defaults !fqdn, !syslog, lecture=never, env_reset, timestamp_timeout=0
Defaults secure_path="/usr/sbin:/usr/bin:/sbin:/bin"
root ALL=(ALL:ALL) ALL
$sudo_user ALL=(root) $allowed
SUDOERS
  chmod 644 "$work/passwd" "$work/group"
  chmod 640 "$work/shadow"
  chmod 440 "$work/sudoers"
  local f
  for f in passwd group shadow sudoers; do
    mount --bind "$work/$f" "/etc/$f" || return 1
  done
  if [ -d /run/sudo ]; then mount -t tmpfs tmpfs /run/sudo; else mount -t tmpfs tmpfs /run; fi
}

# as_sudo_user [NAME=value…] -- program args…: run as the test user in a clean environment
# of its own folders (plus the variables given), its stderr added to <work>/stderr.
as_sudo_user() {
  local extra=()
  while [ "$1" != -- ]; do extra+=("$1"); shift; done
  shift
  setpriv --reuid="$sudo_uid" --regid="$sudo_uid" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$sudo_work/home" TMPDIR="$sudo_work/tmp" XDG_RUNTIME_DIR="$sudo_work/run" \
    LANG=zh_CN.UTF-8 LANGUAGE=zh_CN "${extra[@]}" "$@" 2>>"$sudo_work/stderr"
}
