#!/usr/bin/env bash
# Two Windows processes under Wine: a first instance (handoff_receiver, the program's own guard)
# and fenmar-desktop.exe launched after it. Needs the Wine session of scripts/test-windows.
set -euo pipefail
# Only inside a Wine session of its own (scripts/test-windows), never in ~/.wine.
: "${WINEPREFIX:?no Wine session: run the Windows tests with scripts/test-windows}"
build=$1
exe=$build/app/fenmar-desktop.exe
receiver=$build/tests/windows/handoff_receiver.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wine=/usr/lib/wine/wine64
failures=0
check() {  # description, expected, actual
  if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1)); fi
}
wait_for() { for _ in $(seq 1 300); do [[ -e $1 ]] && return 0; sleep 0.1; done; return 1; }
winpath() { echo "Z:$1"; }

# 1. A running instance receives a later launch's working directory and arguments intact
#    (non-ASCII included, "|" splitting); the later launch ends with status 0.
$wine "$receiver" "$(winpath "$work/received")" "$(winpath "$work/ready")" 2 &
receiver_pid=$!
wait_for "$work/ready" || { echo "FAIL: the receiver did not start"; exit 1; }
from="$work/dépôt"
mkdir -p "$from"
status=0
(cd "$from" && $wine "$exe" "fenmar://open/café?x=✓" "two words" "a|b") >"$work/out1" 2>&1 || status=$?
check "a later launch with arguments ends with status 0" 0 "$status"
status=0
$wine "$exe" >"$work/out2" 2>&1 || status=$?
check "a later launch without arguments ends with status 0" 0 "$status"
status=0
wait $receiver_pid || status=$?
check "the running instance got two hand-offs" 0 "$status"
expected="cwd:$(winpath "$from" | tr / '\\')
arg:$(winpath "$exe" | tr / '\\')
arg:fenmar://open/café?x=✓
arg:two words
arg:a
arg:b
end
cwd:Z:$(pwd | tr / '\\')
arg:$(winpath "$exe" | tr / '\\')
end"
check "payload bytes received intact" "$expected" "$(cat "$work/received")"

# 2. No running instance: the program starts as the first instance; the build's stand-in
#    runtime beside it, given no folder of its own (FENMAR_WEBVIEW2_STANDIN), cannot start, and
#    the program ends as a fatal start-up error.
status=0
$wine "$exe" fenmar://x >"$work/out3" 2>"$work/err3" || status=$?
check "alone: fatal status" 101 "$status"
check "alone: the reason on standard error" \
  "Failed to setup app: the WebView2 Runtime cannot start (HRESULT 0x8000FFFF)" "$(tr -d '\r' <"$work/err3")"

# 3. The mutex is held but no message window exists: an independent instance, no hand-off.
rm -f "$work/ready"
$wine "$receiver" "$(winpath "$work/received2")" "$(winpath "$work/ready")" 1 --no-window &
receiver_pid=$!
wait_for "$work/ready" || { echo "FAIL: the receiver did not start"; exit 1; }
status=0
$wine "$exe" fenmar://y >/dev/null 2>"$work/err4" || status=$?
check "mutex without window: independent instance (fatal status, no hand-off)" 101 "$status"
kill $receiver_pid 2>/dev/null || true
wait $receiver_pid 2>/dev/null || true
check "mutex without window: nothing received" "" "$(cat "$work/received2" 2>/dev/null)"

[[ $failures -eq 0 ]]
