#!/usr/bin/env bash
# Inputs past the bounds: arguments nested some 80,000 levels deep get one refusal and
# change nothing, on the command line and in a --lines session that then goes on; inputs
# of 1 MB leave no log record over 16 KB (the records quote them cut, as replies do).
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
# Every file under the data root with its content.
snapshot() { (cd "$home/.quoma" && find . -type f | sort | xargs sha256sum); }

"$bin" create_environment '{"environment":{"id":"e1","name":"dev","status":"inactive","createdAt":"t","updatedAt":"t"}}' >/dev/null 2>&1
"$bin" save_service_data '{"environmentId":"e1","serviceData":{"id":"n1","name":"Node","type":"nodejs","version":"v20.19.1","status":"inactive","sort":1,"createdAt":"t","updatedAt":"t"}}' >/dev/null 2>&1
before=$(snapshot)
check "the record is stored" 1 "$(printf '%s\n' "$before" | grep -c 'nodejs/v20.19.1/service.json$')"

# Each deep line would have run its command before the crash: a delete, a field update.
python3 - >"$home/deep" <<'PY'
import json
levels = 80000
deep = "[" * levels + "]" * levels
record = '{"id":"n1","name":"改名","type":"nodejs","version":"v20.19.1","status":"inactive","sort":1,"createdAt":"t","updatedAt":"t"}'
lines = [
    'delete_environment {"environmentId":"e1","zz":' + deep + '}',
    'save_service_data {"environmentId":"e1","serviceData":' + record + ',"fields":["name"],"zz":' + deep + '}',
    'save_environment {"environment":{"id":"e1","name":"dev","status":"inactive","createdAt":"t","updatedAt":"t","metadata":{"d":' + deep + '}}}',
    '&delete_environment {"environmentId":"e1","zz":' + deep + '}',
]
for line in lines:
    print(line)
    print("get_environment_all_service_datas " + json.dumps({"environmentId": "e1"}))
PY
"$bin" --lines <"$home/deep" >"$home/deep.out" 2>"$home/deep.err"; code=$?
check "the session ends normally" 0 "$code"
check "one answer per line" "$(wc -l <"$home/deep")" "$(wc -l <"$home/deep.out")"
refusal='invalid args for command `%s`: recursion limit exceeded'
for n in 1 3 5 7; do
  name=$(sed -n "${n}p" "$home/deep" | cut -d' ' -f1)
  prefix=; case "$name" in '&'*) name=${name#&}; prefix="&$name " ;; esac
  check "line $n refused" "${prefix}rejected: $(printf "$refusal" "$name")" "$(sed -n "${n}p" "$home/deep.out")"
  check "line $((n + 1)) answered" '"success":true' "$(sed -n "$((n + 1))p" "$home/deep.out" | grep -o '"success":true')"
done
check "the deep lines changed nothing" "$before" "$(snapshot)"

# One argument on the command line (under the system's 128 KiB per argument).
deep=$(python3 -c 'print("{\"environmentId\":\"e1\",\"zz\":" + "[" * 60000 + "]" * 60000 + "}")')
out=$("$bin" delete_environment "$deep" 2>"$home/argv.err"); code=$?
check "command line: refused" "1 $(printf "$refusal" delete_environment)" "$code $(cat "$home/argv.err")"
check "command line: nothing on stdout" "" "$out"
check "command line: nothing changed" "$before" "$(snapshot)"

# 1 MB texts where commands quote them in their records: a download's version (its task's
# records too), an environment id, a record id, a host address.
python3 - >"$home/big" <<'PY'
import json
big = "1" * (1 << 20)
env = {"id": "x" + big, "name": "n", "status": "inactive", "createdAt": "t", "updatedAt": "t"}
record = {"id": "s" + big, "name": "n", "type": "mysql", "version": "8.0.35", "status": "inactive", "createdAt": "t", "updatedAt": "t"}
calls = [
    ("download_nodejs", {"version": "v" + big}),
    ("&download_nodejs", {"version": "v20." + big}),
    ("activate_environment", {"environment": env}),
    ("get_environment_all_service_datas", {"environmentId": big}),
    ("start_mysql_service", {"environmentId": "e1", "serviceData": record}),
    ("add_host", {"entry": {"id": "", "ip": big, "hostname": "a", "comment": None, "enabled": True}, "password": "p"}),
]
for name, args in calls:
    print(name, json.dumps(args))
PY
"$bin" --lines <"$home/big" >"$home/big.out" 2>"$home/big.err"
check "1 MB inputs: one answer per line" "$(wc -l <"$home/big")" "$(wc -l <"$home/big.out")"
long=$(awk 'length($0) > 16384 { print NR ": " length($0) " bytes" }' "$home/big.err")
check "no log record over 16 KB" "" "$long"
# The records are there, quoting the version's head and the cut mark.
check "the download's records quote it cut" 2 "$(grep -c '开始下载 Node.js v.*…（已截断，共 10485[0-9]* 字节）' "$home/big.err")"

if [ $fail -ne 0 ]; then exit 1; fi
echo "bounded inputs: all checks passed"
