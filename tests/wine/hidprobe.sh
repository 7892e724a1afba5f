#!/usr/bin/env bash
# Runs the Windows platform-layer probe (threads, HID enumeration and I/O,
# the notification window) under 64-bit Wine.
#
#   bash tests/wine/hidprobe.sh <win64 build dir>
set -u
build=$(cd "${1:?usage: $0 <win64 build dir>}" && pwd) || exit 2
probe="$build/hidprobe/hidprobe64.exe"
[ -f "$probe" ] || { echo "FAIL hidprobe: $probe is missing"; exit 1; }
loader=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX="$build/hidprobe/wine-prefix" WINEDEBUG=-all
unset DISPLAY
mkdir -p "$WINEPREFIX"
raw="$build/hidprobe/probe.out"
timeout 300 "$loader" "$probe" >"$raw" 2>&1
rc=$?
out=$(tr -d '\r' <"$raw")
printf '%s\n' "$out" | grep -E '^(FAIL|PASS)' || true
fails=$(printf '%s\n' "$out" | grep -c '^FAIL')
oks=$(printf '%s\n' "$out" | grep -c '^ok')
echo "$oks passed, $fails failed"
[ "$rc" -eq 0 ] && [ "$fails" -eq 0 ] && [ "$oks" -gt 0 ]
