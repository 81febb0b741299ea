#!/usr/bin/env bash
# What a real home may hold in place of the files the application reads there: a FIFO as
# ~/.quoma.json, ~/.bashrc or ~/.zshrc, a folder as ~/.bashrc, a block whose end marker is
# gone, a profile with Latin-1 bytes. Each command answers within seconds, a refusal names
# the file and its cause, and what is there stays as it was; the Latin-1 profile is
# activated and deactivated with every byte outside the block kept.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
env_json='{"environment":{"id":"e1","name":"Dev","status":"inactive","createdAt":"t","updatedAt":"t"}}'
record_json='{"environmentId":"e1","serviceData":{"id":"c1","name":"c","type":"custom","version":"1","status":"inactive","metadata":{"envVars":{"A":"1"}},"createdAt":"t","updatedAt":"t"}}'

# run <home> <calls file>: the harness over the calls, killed after 20 s (a hang).
run() {
  HOME=$1 timeout 20 "$bin" --lines <"$2" >"$1.out" 2>"$1.err"
  echo $?
}
# The profiles and their backups, every byte of them.
snapshot() {
  (cd "$1" && find . -maxdepth 1 \( -name '.bashrc*' -o -name '.zshrc*' \) ! -name '*.lock' -printf '%p %y %s %m %i\n' |
    sort && find . -maxdepth 1 -type f \( -name '.bashrc*' -o -name '.zshrc*' \) ! -name '*.lock' -exec sha256sum {} + | sort)
}
message() { python3 -c 'import json,sys; print(json.load(sys.stdin)["message"])'; }

# Each odd home: what is put there, the answer expected for each call of $calls, in order.
printf 'create_environment %s\nactivate_environment %s\ndeactivate_environment %s\nsave_service_data %s\nactive_service_data %s\nget_app_config {}\n' \
  "$env_json" "$env_json" "$env_json" "$record_json" "$record_json" >"$base/calls"
cases=(fifo_bashrc fifo_zshrc folder_bashrc unclosed_block fifo_config)
for c in "${cases[@]}"; do
  home=$base/$c
  mkdir -p "$home"
  case $c in
    fifo_bashrc) mkfifo "$home/.bashrc"; file=$home/.bashrc why='不是普通文件 (命名管道)' ;;
    fifo_zshrc) mkfifo "$home/.zshrc"; file=$home/.zshrc why='不是普通文件 (命名管道)' ;;
    folder_bashrc) mkdir "$home/.bashrc"; file=$home/.bashrc why='不是普通文件 (文件夹)' ;;
    unclosed_block) printf 'alias ll="ls -l"\n# BEGIN Quoma Environment Block\nexport MINE=1\n' >"$home/.bashrc"
      printf 'setopt no_beep\n\n# BEGIN Quoma Environment Block\n# END Quoma Environment Block\n' >"$home/.zshrc"
      file=$home/.bashrc why='第 2 行的开始标记之后没有结束标记' ;;
    fifo_config) mkfifo "$home/.quoma.json"; file=$home/.quoma.json why='不是普通文件 (命名管道)' ;;
  esac
  before=$(snapshot "$home") odd_before=$(stat -c '%F %s %a %i' "$file")
  code=$(run "$home" "$base/calls")
  check "$c: every call answered in time" "0 6" "$code $(wc -l <"$home.out")"
  check "$c: the file stays as it was" "$odd_before" "$(stat -c '%F %s %a %i' "$file")"
  # Refused profiles: nothing written to any (a configuration that cannot be used
  # leaves the profiles to the activations).
  [ $c = fifo_config ] || check "$c: nothing written" "$before" "$(snapshot "$home")"
  case $c in
    fifo_config)
      # The defaults serve this run; the log names the file that could not be used.
      check "$c: activation" "环境已激活" "$(sed -n 2p "$home.out" | message)"
      grep -qF "配置文件 \"$file\" 无法使用: \"$file\": $why" "$home.err" || { echo "FAIL $c: no record names the file"; fail=1; }
      # The command line too, in time, saying so on stderr.
      list=$(HOME=$home timeout 20 "$QUOMA_BINARY_DIR/quoma" list envs 2>&1)
      check "$c: quoma list envs" "0" "$?"
      [[ $list == *"\"$file\": $why"* ]] || { echo "FAIL $c: quoma list envs does not name the file: $list"; fail=1; }
      ;;
    unclosed_block)
      check "$c: activation names the file and the line" \
        "rejected: 清除shell环境块失败: 环境变量块损坏: \"$file\" $why；文件未作修改，请修复后重试" "$(sed -n 2p "$home.out")"
      ;;
    *)
      for n in 2 3; do
        check "$c: call $n names the file and the cause" \
          "rejected: Failed to initialize ShellManager: 读取 Shell 配置文件失败: \"$file\": $why" "$(sed -n ${n}p "$home.out")"
      done
      check "$c: a record's activation too" "Failed to initialize ShellManager: 读取 Shell 配置文件失败: \"$file\": $why" \
        "$(sed -n 5p "$home.out" | message)"
      ;;
  esac
done

# Latin-1 bytes, CR-free: activation writes the block after them, deactivation empties it,
# and the bytes before the block are the profile's own, unchanged.
home=$base/latin1
mkdir -p "$home"
declare -A own=([.bashrc]=$'# caf\xe9 \xabnot UTF-8\xbb\nalias ll="ls -l"\n' [.zshrc]=$'setopt no_beep # na\xefve\n')
for f in .bashrc .zshrc; do printf '%s' "${own[$f]}" >"$home/$f"; done
# profile <name> <block lines>: its bytes as they must be, in hex.
profile() {
  printf '%s\n# BEGIN Quoma Environment Block\n# WARNING: This block is automatically managed by Quoma. Do not edit manually!\n%s# END Quoma Environment Block\n' \
    "${own[$1]}" "$2" | od -An -tx1
}
printf 'create_environment %s\nactivate_environment %s\n' "$env_json" "$env_json" >"$base/on"
printf 'deactivate_environment %s\n' "$env_json" >"$base/off"
for step in on off; do
  want=$([ $step = on ] && echo 2 || echo 1)
  check "latin1: $step" "0 $want" "$(run "$home" "$base/$step") $(grep -c '"success":true' "$home.out")"
  lines=$([ $step = on ] && printf 'echo Quoma: Current environment is "Dev, e1"\n')
  for f in .bashrc .zshrc; do
    check "latin1: $step, $f holds its own bytes and the block" "$(profile $f "${lines:+$lines
}")" "$(od -An -tx1 "$home/$f")"
  done
done

if [ $fail -ne 0 ]; then exit 1; fi
echo "odd files in the home: all checks passed"
