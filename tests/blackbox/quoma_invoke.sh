#!/usr/bin/env bash
# The developer harness: reply on stdout with exit 0, rejection on stderr with exit 1.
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

err=$("$bin" get_all_environmentz '{}' 2>&1 >/dev/null); code=$?
check "not found text" "Command get_all_environmentz not found" "$(printf '%s' "$err" | tail -n 1)"
check "not found exit" 1 "$code"

out=$("$bin" get_all_environmentz 2>/dev/null); code=$?
check "nothing on stdout for a rejection" "" "$out"

err=$("$bin" download_nodejs '{"version":20}' 2>&1 >/dev/null); code=$?
check "wrong type text" 'invalid args `version` for command `download_nodejs`: invalid type: integer `20`, expected a string' "$(printf '%s' "$err" | tail -n 1)"
check "wrong type exit" 1 "$code"
check "nothing downloaded" "" "$(ls "$home/.quoma/services" 2>/dev/null)"

err=$("$bin" download_nodejs '{}' 2>&1 >/dev/null)
check "missing key text" 'invalid args `version` for command `download_nodejs`: command download_nodejs missing required key version' "$(printf '%s' "$err" | tail -n 1)"

out=$("$bin" get_all_environments 2>/dev/null); code=$?
check "reply on stdout" '{"success":true,"message":"获取环境列表成功","data":{"environments":[]}}' "$out"
check "reply exit" 0 "$code"

"$bin" >/dev/null 2>&1; check "usage exit" 2 $?
"$bin" get_app_config '{not json' >/dev/null 2>&1; check "bad JSON exit" 2 $?

# --lines answers one line per line, and a text taken from the input comes back cut: ids
# of 1 MB, names and types holding line breaks, a 1 MB command name, bad JSON.
python3 - >"$home/lines" <<'PY'
import json
big = "x" * (1 << 20)
env = lambda id, name: {"environment": {"id": id, "name": name, "status": "inactive", "createdAt": "t", "updatedAt": "t"}}
record = lambda id, type="nodejs", version="v20": {"id": id, "name": "n", "type": type, "version": version,
                                                  "status": "inactive", "createdAt": "t", "updatedAt": "t"}
calls = [
    ("activate_environment", env(big + "/", "n")),
    ("activate_environment", env("e1", big)),
    ("activate_environment", env("a\nb", "n")),
    ("create_environment", env("e2", "two\nlines")),
    ("save_environment", env("e3\r\n", "n")),
    ("get_environment_all_service_datas", {"environmentId": big}),
    ("get_environment_all_service_datas", {"environmentId": "a\nb/c"}),
    ("active_service_data", {"environmentId": "e1", "serviceData": record(big)}),
    ("start_mysql_service", {"environmentId": "e1", "serviceData": record("s", "my\nsql")}),
    ("start_mysql_service", {"environmentId": "e1", "serviceData": record("s", big)}),
    ("download_nodejs", {"version": big}),
    ("download_nodejs", {"version": "v1\n/2"}),
    ("add_host", {"entry": {"id": "", "ip": "1.2.3.4", "hostname": "a\nb", "comment": None, "enabled": True}, "password": "p"}),
    ("add_host", {"entry": {"id": "", "ip": big, "hostname": "a", "comment": None, "enabled": True}, "password": "p"}),
    ("update_custom_service_paths", {"environmentId": "e1", "serviceData": record("c", "custom", "1"), "oldPaths": [], "paths": ["/a\nb", big]}),
]
for name, args in calls:
    print(name, json.dumps(args))
print("x" * (1 << 20), "{}")
print("get_app_config {not json " + big)
PY
want=$(wc -l <"$home/lines")
"$bin" --lines <"$home/lines" >"$home/answers" 2>/dev/null
check "one answer per line" "$want" "$(wc -l <"$home/answers")"
# The message, that is: a reply's data is the record as stored.
long_messages=$(python3 - "$home/answers" <<'PY'
import json, sys
for n, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    text = line[len("rejected: "):] if line.startswith("rejected: ") else json.loads(line)["message"]
    if len(text.encode()) > 1024:
        print(f"{n}: {len(text.encode())} bytes")
PY
)
check "messages cut to a few hundred bytes" "" "$long_messages"
check "the environment with a line break in its name is refused" \
  'rejected: 环境名称不能包含换行、回车、制表符等控制字符: "two\x0Alines"' "$(sed -n 4p "$home/answers")"
check "nor was it stored" "" "$(ls "$home/.quoma/envs" | grep -v '^e1$')"

if [ $fail -ne 0 ]; then exit 1; fi
echo "quoma-invoke: all checks passed"
