# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the fake scheduler tools. Keeps each call's arguments (NUL-separated) and standard input in
# $VORN_FAKE_TOOL_DIR, numbered per tool: crontab.1.args, crontab.1.stdin, crontab.count...
tool=$(basename "$0")
log=${VORN_FAKE_TOOL_DIR:?VORN_FAKE_TOOL_DIR is not set}
call=$(($(cat "$log/$tool.count" 2>/dev/null || echo 0) + 1))
echo "$call" >"$log/$tool.count"
printf '%s\0' "$@" >"$log/$tool.$call.args"
cat >"$log/$tool.$call.stdin"

# answer NAME: writes NAME.stderr to standard error and exits with NAME.status, for those the test wrote.
answer() {
    if [ -f "$log/$1.stderr" ]; then cat "$log/$1.stderr" >&2; fi
    if [ -f "$log/$1.status" ]; then exit "$(cat "$log/$1.status")"; fi
}
