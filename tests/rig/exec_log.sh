# Sourced by the rig builders: the programs of the test archives record each of their
# runs as it starts, so that a test sees every program the application starts, however
# briefly it runs, without sampling /proc.

# exec_log_lines <name>: the lines, for a shell script of program <name>, that record its
# run in the folder QUOMA_RIG_EXEC_LOG names, when it is set: <name>.XXXXXXXX holds the
# argument vector ($0 first, each followed by a NUL byte), <name>.XXXXXXXX.tcp the local
# addresses that listen on TCP as it starts.
exec_log_lines() {
  cat <<SH
if [ -n "\${QUOMA_RIG_EXEC_LOG:-}" ]; then
  rig_record=\$(mktemp "\$QUOMA_RIG_EXEC_LOG/$1.XXXXXXXX")
  printf '%s\\0' "\$0" "\$@" >"\$rig_record"
  for rig_table in /proc/net/tcp /proc/net/tcp6; do
    [ -r "\$rig_table" ] || continue
    while read -r _ rig_local _ rig_state _; do
      [ "\$rig_state" != 0A ] || echo "\$rig_local"
    done <"\$rig_table"
  done >"\$rig_record.tcp"
fi
SH
}
