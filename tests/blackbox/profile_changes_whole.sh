#!/usr/bin/env bash
# Profile changes are whole, byte for byte, on a home of 2 MiB (a tmpfs of the sandbox,
# the test user's): with the free space stepped so that the failure lands on each write
# in turn (.bashrc, .zshrc, the record), every failed activation and deactivation of a
# Node.js record leaves both 40 KiB profiles byte-identical and the record's status as it
# was, and its reply names the file and "No space left on device". Then, with room: a
# read-only ~/.zshrc is refused naming it; a CRLF ~/.bashrc with a Latin-1 byte keeps
# every byte outside the block and its backups hold the texts before each change;
# `quoma zzz` without a display leaves an active environment's profiles alone; --help
# and --version leave an empty home empty.
set -u
if [ -z "${QUOMA_IN_SANDBOX:-}" ]; then
  export QUOMA_SMALL_DISK_AT=home QUOMA_SMALL_DISK_SIZE=2m
  exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" --setup "$QUOMA_SOURCE_DIR/tests/rig/small_disk.sh" -- bash "$0" "$@"
fi
INVOKE=$QUOMA_BINARY_DIR/quoma-invoke
LOG=$TMPDIR/invoke.log
unset DISPLAY WAYLAND_DISPLAY
fail=0
check() {  # name expected actual
  [ "$2" = "$3" ] || { printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fail=1; }
}
check_has() {  # name needle text
  case $3 in *"$2"*) ;; *) printf 'FAIL %s\n  expected to hold: %s\n  actual: %s\n' "$1" "$2" "$3"; fail=1 ;; esac
}
call() { reply=$(printf '%s %s\n' "$1" "{${2:-}}" | "$INVOKE" --lines 2>>"$LOG"); }
field() { printf '%s' "$reply" | python3 -c 'import json,sys; r=json.load(sys.stdin); print(r'"$1"')'; }
sums() { sha256sum <"$HOME/.bashrc" | cut -c1-16; sha256sum <"$HOME/.zshrc" | cut -c1-16; }

version=v20.19.1
node='"environmentId":"e1","serviceData":{"id":"n1","name":"Node.js","type":"nodejs","version":"'$version'","status":"inactive","createdAt":"t","updatedAt":"t"}'
record_file=$HOME/.quoma/envs/e1/nodejs/$version/service.json
status() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$record_file"; }
mkdir -p "$HOME/.quoma/envs/e1" "$HOME/.quoma/services/nodejs/$version/bin"
for f in .bashrc .zshrc; do
  python3 -c 'import sys; sys.stdout.write("".join(f"# {sys.argv[1]} line {i:05d} of the user\n" for i in range(1400)))' "$f" >"$HOME/$f"
done
call save_service_data "$node"
check "record stored" True "$(field '["success"]')"
# The first call gives both profiles their block; the rounds start from there.
call active_service_data "$node" && call deactive_service_data "$node"
check "record inactive" inactive "$(status)"

# leave_free <KiB>: a filler file leaves that much of the home free.
leave_free() {
  rm -f "$HOME/filler"
  local avail
  avail=$(df --output=avail -B1 "$HOME" | tail -n 1)
  fallocate -l $((avail - $1 * 1024)) "$HOME/filler"
}
# switch_once <verb> <status before> <free KiB>: one switch at that free space; a failure
# must have changed nothing and say why.
failed_at=()
switch_once() {
  local verb=$1 before=$2 free=$3 old
  # Without older backups to prune, each profile's write needs room of its own.
  rm -f "$HOME"/.bashrc.envbak* "$HOME"/.zshrc.envbak*
  old=$(sums)
  leave_free "$free"
  call "$verb" "$node"
  rm -f "$HOME/filler"
  if [ "$(field '["success"]')" = True ]; then return 0; fi
  local message
  message=$(field '["message"]')
  check "$verb at $free KiB: profiles unchanged" "$old" "$(sums)"
  check "$verb at $free KiB: status unchanged" "$before" "$(status)"
  check_has "$verb at $free KiB: the cause" "No space left on device" "$message"
  local where=
  case $message in
    *.bashrc*) where=.bashrc ;;
    *.zshrc*) where=.zshrc ;;
    *service.json*) where=record ;;
    *) printf 'FAIL %s at %s KiB names no file: %s\n' "$verb" "$free" "$message"; fail=1 ;;
  esac
  failed_at+=("${verb%%_*}@$free:$where")
  [ -n "${QUOMA_TEST_VERBOSE:-}" ] && echo "$verb@$free: $message"
  return 1
}
rounds=0
for free in $(seq 0 4 100); do
  rounds=$((rounds + 1))
  switch_once active_service_data inactive "$free" && call deactive_service_data "$node"
  check "activation at $free KiB: ends inactive" inactive "$(status)"
  call active_service_data "$node"
  check "activated with room" active "$(status)"
  switch_once deactive_service_data active "$free" || call deactive_service_data "$node"
  check "deactivation at $free KiB: ends inactive" inactive "$(status)"
done
seen=" ${failed_at[*]} "
for verb in active deactive; do
  for where in .bashrc .zshrc record; do
    check_has "a failed $verb at $where in $rounds rounds" "$verb@" "$(printf '%s\n' "${failed_at[@]}" | grep ":$where\$")"
  done
done
echo "failures by switch and file: $(printf '%s\n' "${failed_at[@]}" | sed 's/@[0-9]*//' | sort | uniq -c | tr -s ' \n' ' ')"

# A read-only .zshrc: refused, naming it, before .bashrc is written.
chmod 444 "$HOME/.zshrc"
old=$(sums)
call active_service_data "$node"
check "read-only .zshrc: refused" False "$(field '["success"]')"
check_has "read-only .zshrc: named" "$HOME/.zshrc" "$(field '["message"]')"
check "read-only .zshrc: profiles unchanged" "$old" "$(sums)"
check "read-only .zshrc: still inactive" inactive "$(status)"
chmod 644 "$HOME/.zshrc"

# CRLF and a Latin-1 byte outside the block: kept through activation and deactivation,
# each backup the text before its change, the second round the same bytes as the first.
rm -f "$HOME"/.bashrc.envbak*
printf 'alias ll="ls -l"\r\n# caf\xe9\r\n' >"$TMPDIR/user"
cp "$TMPDIR/user" "$HOME/.bashrc"
# has_backup <file>: a backup of .bashrc holds exactly its bytes.
has_backup() { for b in "$HOME"/.bashrc.envbak*; do cmp -s "$b" "$1" && { echo yes; return; }; done; echo no; }
starts_with_user() { head -c "$(stat -c %s "$TMPDIR/user")" "$HOME/.bashrc" | cmp -s - "$TMPDIR/user" && echo yes || echo no; }
call active_service_data "$node"
check "crlf: activated" active "$(status)"
check "crlf: user bytes first, as they were" yes "$(starts_with_user)"
check "crlf: backup of the original" yes "$(has_backup "$TMPDIR/user")"
cp "$HOME/.bashrc" "$TMPDIR/on"
call deactive_service_data "$node"
check "crlf: deactivated" inactive "$(status)"
check "crlf: user bytes kept when inactive" yes "$(starts_with_user)"
check "crlf: backup of the active text" yes "$(has_backup "$TMPDIR/on")"
cp "$HOME/.bashrc" "$TMPDIR/off"
call active_service_data "$node"
check "crlf: the same bytes when active again" yes "$(cmp -s "$HOME/.bashrc" "$TMPDIR/on" && echo yes)"
call deactive_service_data "$node"
check "crlf: the same bytes when inactive again" yes "$(cmp -s "$HOME/.bashrc" "$TMPDIR/off" && echo yes)"

# A mistyped subcommand with no display and an active environment touches no profile.
call create_environment '"environment":{"id":"e1","name":"Dev","status":"inactive","createdAt":"t","updatedAt":"t"}'
call activate_environment '"environment":{"id":"e1","name":"Dev","status":"inactive","createdAt":"t","updatedAt":"t"}'
check "environment active" True "$(field '["success"]')"
check_has "echo line written" 'Current environment is "Dev, e1"' "$(cat "$HOME/.zshrc")"
old=$(sums)
"$QUOMA_BINARY_DIR/quoma" zzz >"$TMPDIR/zzz.out" 2>&1
check "quoma zzz: exit" 101 "$?"
check "quoma zzz: profiles unchanged" "$old" "$(sums)"

# Help and the version print, and make nothing in an empty home.
empty=$TMPDIR/empty-home
for args in --help --version; do
  rm -rf "$empty" && mkdir "$empty"
  HOME=$empty "$QUOMA_BINARY_DIR/quoma" $args >/dev/null 2>&1
  check "quoma $args: exit" 0 "$?"
  check "quoma $args: home left empty" "" "$(ls -A "$empty")"
done

if [ $fail -ne 0 ]; then
  echo "--- last log records"; tail -n 30 "$LOG"
  exit 1
fi
echo "profile changes whole: $rounds rounds and the byte checks passed"
