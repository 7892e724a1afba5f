#!/usr/bin/env bash
# Differential test of the INI engine: every case in tests/inidiff/*.txt runs
# through the Linux runner (the simulation) and through the Windows runner
# under Wine (the real calls); the two outputs must be the same, byte for byte.
#
#   bash tests/wine/ini_diff.sh <linux build dir> <win64 build dir> [case ...]
#
# Cases may be named (with or without .txt) to run only those. Prints ok or
# FAIL per case, the diff of each failure, and "N passed, M failed"; exits
# non-zero on any failure.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: bash tests/wine/ini_diff.sh <linux build dir> <win64 build dir> [case ...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_dir=$(cd "$1" && pwd)
win_dir=$(cd "$2" && pwd)
shift 2

lin_runner="$linux_dir/inidiff/inidiff"
win_runner="$win_dir/inidiff/inidiff64.exe"
for f in "$lin_runner" "$win_runner"; do
  if [ ! -f "$f" ]; then
    echo "ini_diff: $f is missing; build the corvane_inidiff target first" >&2
    exit 2
  fi
done

# The 64-bit loader itself: Debian's "wine" wrapper tries the 32-bit loader
# first, which a kernel without 32-bit support cannot start.
wine_cmd=${WINE:-}
if [ -z "$wine_cmd" ]; then
  for w in /usr/lib/wine/wine64 wine64 wine; do
    if command -v "$w" >/dev/null 2>&1; then wine_cmd=$(command -v "$w"); break; fi
  done
fi
if [ -z "$wine_cmd" ]; then
  echo "ini_diff: wine not found (set WINE to its path)" >&2
  exit 2
fi

cases=()
if [ $# -gt 0 ]; then
  for c in "$@"; do cases+=("$root/tests/inidiff/${c%.txt}.txt"); done
else
  cases=("$root"/tests/inidiff/*.txt)
fi

# Root writes to read-only files regardless, and so would Wine run as root,
# unlike Windows. Run the Windows side as an unprivileged user then.
as_user=()
if [ "$(id -u)" = 0 ]; then
  if ! command -v setpriv >/dev/null 2>&1; then
    echo "ini_diff: running as root needs setpriv to drop to an unprivileged user" >&2
    exit 2
  fi
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

work=$(mktemp -d)
chmod 755 "$work"

# A private Wine prefix, made on first use, so that a fresh machine works.
# It lives beside the runner and is kept between runs, unless the
# unprivileged user cannot reach the build folder: then both go to the
# scratch folder for this run only.
wine_home="$win_dir/inidiff/wine"
mkdir -p "$wine_home/prefix"
if [ ${#as_user[@]} -gt 0 ]; then
  chown -R 65534:65534 "$wine_home"
  if ! "${as_user[@]}" test -r "$win_runner" -a -w "$wine_home/prefix"; then
    wine_home="$work/wine"
    mkdir -p "$wine_home/prefix"
    chown -R 65534:65534 "$wine_home"
    cp "$win_runner" "$work/inidiff64.exe"
    chmod 755 "$work/inidiff64.exe"
    win_runner="$work/inidiff64.exe"
  fi
fi
export WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all LC_ALL=C
unset DISPLAY WAYLAND_DISPLAY
wineserver_cmd=$(command -v wineserver 2>/dev/null || echo "$(dirname "$wine_cmd")/wineserver")
stop_wine() {
  # Only the wineserver of this private prefix.
  HOME="$wine_home" "${as_user[@]}" "$wineserver_cmd" -k >/dev/null 2>&1 || true
}
cleanup() {
  stop_wine
  rm -rf "$work"
}
trap cleanup EXIT

# Creating the prefix prints its own chatter; keep it out of the first case.
(cd "$work" && HOME="$wine_home" "${as_user[@]}" "$wine_cmd" "$win_runner" >/dev/null 2>&1 </dev/null) || true

passed=0
failed=0
for case_file in "${cases[@]}"; do
  name=$(basename "$case_file" .txt)
  if [ ! -f "$case_file" ]; then
    echo "FAIL $name (no such case)"
    failed=$((failed + 1))
    continue
  fi
  mkdir -p "$work/lin/$name" "$work/win/$name"
  [ ${#as_user[@]} -gt 0 ] && chown 65534:65534 "$work/win/$name"
  lin_rc=0
  win_rc=0
  (cd "$work" && "$lin_runner" "lin/$name" <"$case_file" >"$work/$name.lin" 2>"$work/$name.lin.err") || lin_rc=$?
  (cd "$work" && HOME="$wine_home" "${as_user[@]}" "$wine_cmd" "$win_runner" "win/$name" \
    <"$case_file" >"$work/$name.win" 2>"$work/$name.win.err") || win_rc=$?
  if [ $lin_rc = 0 ] && [ $win_rc = 0 ] && cmp -s "$work/$name.lin" "$work/$name.win"; then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name (exit codes: linux $lin_rc, wine $win_rc)"
    diff -u --label "wine/$name" --label "sim/$name" "$work/$name.win" "$work/$name.lin" | head -n 80 || true
    for side in lin win; do
      if [ -s "$work/$name.$side.err" ]; then
        echo "--- $side stderr:"
        head -n 20 "$work/$name.$side.err"
      fi
    done
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ $failed = 0 ]
