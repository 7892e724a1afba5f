#!/usr/bin/env bash
# End-to-end test of a Windows build of the driver under Wine.
#
#   bash tests/wine/run.sh <module dir> <64|32> [windows build dir]
#
# The module dir holds the DLL to test: a Windows build dir, or the unpacked
# release package, whose modules are then tested with the harness of the
# build dir given third (the Wine prefix and results live there too).
# Checks the DLL's export and import tables with the mingw objdump (one case;
# for the 32-bit module a second: nothing imported that Windows XP lacks),
# then runs every case of corvane-winehost.exe, one process per case, against
# the stand-in interface modules built beside it in <build dir>/winehost/, and
# every case of corvane-devhost.exe (<build dir>/winehost/devices/): the
# module on virtual HID devices, with the stand-in hid.dll and setupapi.dll
# beside that program loaded in place of Wine's.
# Ends with "N passed, M failed" (counting cases); exits non-zero on any
# failure or when the DLL or the harness is missing. Also writes
# <build dir>/wine-summary.txt: the road the module took and which cases ran
# (passed or failed), for the test command's closing lines.
#
# Wine runs headless in a private prefix under the build dir, created on first
# use. The 64-bit module runs on the system's 64-bit Wine (WINE may name the
# loader). The 32-bit module runs on the road CORVANE_WINE32 chooses:
#   classic  the system's 32-bit Wine loader (/usr/lib/wine/wine, or WINE):
#            a 32-bit Linux program, so the kernel must run i386 programs
#   wow64    WoW64 mode: a 64-bit Wine process runs the 32-bit Windows code,
#            no 32-bit Linux program at all; from the private Wine tree that
#            scripts/wine-wow64.sh makes (once) of Debian's packages, with a
#            64-bit prefix of its own (wine-prefix-wow64)
#   auto     (default) classic where the 32-bit loader runs, wow64 otherwise
# No case is ever skipped: a road that cannot run fails. One sub-check may be
# left out: Ctrl+Break in the console case, only where corvane-ctrlprobe, a
# program without the driver, shows this Wine ending a thread on it instead of
# calling any handler (see "what this Wine does with Ctrl+Break"); the output
# and the summary say so.
set -u

if [ $# -lt 2 ] || [ $# -gt 3 ] || { [ "$2" != 64 ] && [ "$2" != 32 ]; }; then
  echo "usage: $0 <module dir> <64|32> [windows build dir]" >&2
  exit 2
fi
variant=$2
passed=0
failed=0
ran_passed=""
ran_failed=""
summary=""
road=""
ctrl_break_left_out=""

# Which road and what ran, a paragraph for the closing lines of the test
# command.
write_summary() {
  [ -n "$summary" ] || return 0
  {
    if [ "$variant" = 64 ]; then echo "Corvane64.dll (64-bit), Wine end to end:"
    else echo "Corvane.dll (32-bit), Wine end to end:"; fi
    if [ -n "$road" ]; then echo "  road: $road"; fi
    echo "  ran $((passed + failed)) case(s): $passed passed, $failed failed"
    if [ -n "$ran_passed" ]; then echo "  passed:$ran_passed"; fi
    if [ -n "$ran_failed" ]; then echo "  FAILED:$ran_failed"; fi
    if [ -n "$ctrl_break_left_out" ]; then echo "  $ctrl_break_left_out"; fi
  } >"$summary"
}

finish() {
  echo "$passed passed, $failed failed"
  write_summary
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] && exit 0
  exit 1
}

if ! modules=$(cd "$1" 2>/dev/null && pwd) || ! build=$(cd "${3:-$1}" 2>/dev/null && pwd); then
  echo "FAIL setup: module dir $1 or build dir ${3:-$1} does not exist"
  failed=$((failed + 1))
  finish
fi

if [ "$variant" = 64 ]; then
  dll="$modules/Corvane64.dll"
  objdump=x86_64-w64-mingw32-objdump
  pe_format=pei-x86-64
  want_exports="ImportTable Linkage MyChainer MyEnder MyStarter"
else
  dll="$modules/Corvane.dll"
  objdump=i686-w64-mingw32-objdump
  pe_format=pei-i386
  want_exports="ImportTable Linkage _MyChainer@4 _MyEnder@0 _MyStarter@4"
fi
harness="$build/winehost"
host="$harness/corvane-winehost.exe"
summary="$build/wine-summary.txt"
rm -f "$summary"

if [ ! -f "$dll" ]; then
  echo "FAIL setup: $dll is missing"
  failed=$((failed + 1))
  ran_failed="$ran_failed setup(module missing)"
  finish
fi
if [ ! -f "$host" ]; then
  echo "FAIL setup: $host is missing (is tools/winehost part of the build?)"
  failed=$((failed + 1))
  ran_failed="$ran_failed setup(harness missing)"
  finish
fi

# ---- case: export and import tables ----

check_tables() {
  local ok=1 line
  if ! command -v "$objdump" >/dev/null 2>&1; then
    echo "FAIL exports: $objdump not found"
    return 1
  fi
  if "$objdump" -f "$dll" | grep -q "file format $pe_format"; then
    echo "ok exports: $(basename "$dll") is $pe_format"
  else
    echo "FAIL exports: $(basename "$dll") is not $pe_format"
    ok=0
  fi

  local dump
  dump=$("$objdump" -p "$dll") || { echo "FAIL exports: $objdump -p failed"; return 1; }

  # Export names follow "[Ordinal/Name Pointer] Table" as "[   n] name".
  local got_exports
  got_exports=$(printf '%s\n' "$dump" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\(.*\)$/\1/p' | LC_ALL=C sort | tr '\n' ' ')
  local want_sorted
  want_sorted=$(printf '%s\n' $want_exports | LC_ALL=C sort | tr '\n' ' ')
  if [ "$got_exports" = "$want_sorted" ]; then
    echo "ok exports: exactly ${want_sorted% }"
  else
    echo "FAIL exports: want '${want_sorted% }', got '${got_exports% }'"
    ok=0
  fi

  # Only Windows' own DLLs may be imported: a stray libstdc++ or libgcc
  # import means the simulator could not load the driver.
  local imports bad=""
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*\(.*\)$/\1/p')
  if [ -z "$imports" ]; then
    echo "FAIL exports: no imports found (objdump output not understood)"
    ok=0
  fi
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    if ! printf '%s\n' "$line" | grep -Eiq '^((kernel32|user32|gdi32|hid|setupapi|winmm|msvcrt|advapi32|ucrtbase)\.dll|api-ms-win-crt-[a-z0-9-]+\.dll)$'; then
      bad="$bad $line"
    fi
  done <<<"$imports"
  if [ -z "$bad" ]; then
    echo "ok exports: imports only system DLLs ($(printf '%s\n' "$imports" | tr '\n' ' ' | sed 's/ $//'))"
  else
    echo "FAIL exports: imports non-system DLLs:$bad"
    ok=0
  fi
  [ "$ok" = 1 ]
}

# Counts a case run here (not by a host program) as passed or failed.
tally() {
  local name=$1
  shift
  if "$@"; then
    echo "PASS $name"
    passed=$((passed + 1))
    ran_passed="$ran_passed $name"
  else
    echo "FAIL $name"
    failed=$((failed + 1))
    ran_failed="$ran_failed $name"
  fi
}

tally exports check_tables

# ---- case (32-bit): nothing imported that Windows XP lacks ----
# The 32-bit simulators ran on Windows XP, which refuses to load a module
# importing a function its kernel32 does not have. Calls newer than XP must
# be looked up at run time instead; this lists the ones a build could pull in.

check_xp_imports() {
  local dump names newer="" f
  dump=$("$objdump" -p "$dll") || { echo "FAIL xp_imports: $objdump -p failed"; return 1; }
  names=$(printf '%s\n' "$dump" | awk '/DLL Name:/ { dll = toupper($3); next }
    dll == "KERNEL32.DLL" && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $3 ~ /^[A-Za-z_]/ { print $3 }')
  if [ -z "$names" ]; then
    echo "FAIL xp_imports: no kernel32 imports found (objdump output not understood)"
    return 1
  fi
  for f in CancelIoEx CancelSynchronousIo GetTickCount64 GetFileInformationByHandleEx SetFileInformationByHandle \
      GetFinalPathNameByHandleA GetFinalPathNameByHandleW QueryFullProcessImageNameA QueryFullProcessImageNameW \
      InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared ReleaseSRWLockExclusive ReleaseSRWLockShared \
      TryAcquireSRWLockExclusive InitializeConditionVariable SleepConditionVariableCS SleepConditionVariableSRW \
      WakeConditionVariable WakeAllConditionVariable InitOnceExecuteOnce InitOnceBeginInitialize InitOnceComplete \
      CreateEventExA CreateEventExW CreateMutexExA CreateMutexExW CreateSemaphoreExW FlsAlloc FlsFree FlsGetValue \
      FlsSetValue GetCurrentProcessorNumber GetSystemTimePreciseAsFileTime GetLocaleInfoEx LCMapStringEx \
      CompareStringEx GetUserDefaultLocaleName; do
    if printf '%s\n' "$names" | grep -qx "$f"; then newer="$newer $f"; fi
  done
  if [ -n "$newer" ]; then
    echo "FAIL xp_imports: $(basename "$dll") imports from kernel32 what Windows XP lacks:$newer"
    return 1
  fi
  echo "ok xp_imports: $(printf '%s\n' "$names" | wc -l) kernel32 imports, none newer than Windows XP"
  return 0
}

if [ "$variant" = 32 ]; then
  tally xp_imports check_xp_imports
fi

# ---- Wine ----

loader=""
wineserver=""
wine32_road=""
if [ "$variant" = 32 ]; then
  wine32_road=${CORVANE_WINE32:-auto}
  case "$wine32_road" in
    auto | classic | wow64) ;;
    *)
      echo "FAIL setup: CORVANE_WINE32=$wine32_road: say auto, classic or wow64"
      failed=$((failed + 1))
      ran_failed="$ran_failed setup(CORVANE_WINE32)"
      finish
      ;;
  esac
fi

# The classic loaders: Debian keeps them in /usr/lib/wine; the /usr/bin/wine
# wrapper comes in a separate package that need not be installed.
pick_loader() {
  if [ -n "${WINE:-}" ]; then
    echo "$WINE"
  elif [ "$variant" = 64 ]; then
    if [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64
    else command -v wine64 || command -v wine; fi
  else
    if [ -x /usr/lib/wine/wine ]; then echo /usr/lib/wine/wine
    else command -v wine; fi
  fi
}

if [ "$wine32_road" != wow64 ]; then
  loader=$(pick_loader)
  if [ -n "$loader" ] && [ -x "$(dirname "$loader")/wineserver" ]; then
    wineserver="$(dirname "$loader")/wineserver"
  else
    wineserver=$(command -v wineserver || true)
  fi
fi
if [ "$wine32_road" != wow64 ] && { [ -z "$loader" ] || [ -z "$wineserver" ]; }; then
  if [ "$wine32_road" = auto ]; then
    wine32_road=wow64
  else
    echo "FAIL setup: Wine not found (install wine64 and wine32, or set WINE)"
    failed=$((failed + 1))
    ran_failed="$ran_failed setup(no Wine)"
    finish
  fi
fi
if [ "$wine32_road" = auto ] || [ "$wine32_road" = classic ]; then
  "$loader" --version >/dev/null 2>&1
  if [ $? -eq 126 ]; then
    # The loader itself cannot execute: this kernel runs no 32-bit programs.
    if [ "$wine32_road" = classic ]; then
      echo "FAIL wine: CORVANE_WINE32=classic, but $loader cannot execute here (no 32-bit support in this kernel)"
      failed=$((failed + 1))
      ran_failed="$ran_failed wine(classic loader cannot execute)"
      finish
    fi
    wine32_road=wow64
  else
    wine32_road=classic
  fi
fi

prefix="$build/wine-prefix"
boot_loader=$loader
if [ "$wine32_road" = wow64 ]; then
  if ! wow64_tree=$(bash "$(dirname "$0")/../../scripts/wine-wow64.sh" | tail -n 1) || [ ! -d "$wow64_tree" ]; then
    echo "FAIL setup: the wow64 Wine tree could not be made (scripts/wine-wow64.sh)"
    failed=$((failed + 1))
    ran_failed="$ran_failed setup(wow64 Wine tree)"
    finish
  fi
  loader=$wow64_tree/usr/lib/wine/wine64
  wineserver=$wow64_tree/usr/lib/wine/wineserver64
  boot_loader=$loader
  export WINESERVER=$wineserver
  export WINEARCH=win64
  # Another Wine than the classic road's: a prefix of its own.
  prefix="$build/wine-prefix-wow64"
elif [ -x /usr/lib/wine/wine64 ] && [ -z "${WINE:-}" ]; then
  boot_loader=/usr/lib/wine/wine64
fi
wine_version=$(timeout 60 "$loader" --version 2>/dev/null | tr -d '\r')
case "$wine32_road" in
  classic) road="classic: the 32-bit Wine loader $loader ($wine_version)" ;;
  wow64) road="wow64: $loader ($wine_version) runs the 32-bit code in a 64-bit process; private tree $wow64_tree, made of $(grep -v '^wine64 --version' "$wow64_tree/VERSIONS" | paste -sd ';' | sed 's/;/; /g')" ;;
  *) road="the 64-bit Wine loader $loader ($wine_version)" ;;
esac
echo "# Wine road: $road"

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko: the prefix must come up offline, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.corvane-ready" ]; then
  echo "# creating Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  if ! timeout 300 "$boot_loader" wineboot -i >"$build/wine-prefix.log" 2>&1; then
    echo "FAIL setup: wineboot -i failed, see $build/wine-prefix.log"
    failed=$((failed + 1))
    ran_failed="$ran_failed setup(wineboot)"
    finish
  fi
  # Headless: the null display driver lets windows exist without X.
  timeout 120 "$boot_loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    >>"$build/wine-prefix.log" 2>&1
  timeout 120 "$wineserver" -w
  touch "$WINEPREFIX/.corvane-ready"
fi

# Work folders of the previous run; the last run's stay for inspection.
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/corvane-* 2>/dev/null

winpath() {
  local p
  p=$(timeout 60 "$loader" winepath -w "$1" 2>/dev/null | tr -d '\r')
  if [ -z "$p" ]; then
    # Wine maps / to Z: in every default prefix.
    p="Z:$(printf '%s' "$1" | tr '/' '\\')"
  fi
  printf '%s' "$p"
}

results="$build/wine-results"
rm -rf "$results" && mkdir -p "$results"
dll_w=$(winpath "$dll")
harness_w=$(winpath "$harness")

# ---- what this Wine does with Ctrl+Break ----
# The console case sends Ctrl+Break to its own process. Debian's Wine 8.0
# refuses it (error 6). Debian 13's Wine 10.0 (the WoW64 road's tree; its
# 64-bit programs alike) calls no handler for it: the server sends the first
# thread of each process on the console SIGQUIT, which Wine takes as "end this
# thread", so the case's thread ends and the driver's threads keep the
# process alive until its timeout.
# corvane-ctrlprobe, a program without the driver, asks this Wine first; only
# where it saw exactly that is the console case told to leave Ctrl+Break out
# (it says so in a note and still checks everything else). Nothing else can
# tell the case so.
unset CORVANE_WINE_CTRL_BREAK
ctrlprobe="$harness/corvane-ctrlprobe.exe"
if [ -f "$ctrlprobe" ]; then
  timeout 60 "$loader" "$ctrlprobe" >"$results/ctrlprobe.out" 2>"$results/ctrlprobe.err"
  rc=$?
  answer=$(tr -d '\r' <"$results/ctrlprobe.out" | grep '^ctrlprobe: ' | head -n 1)
  echo "# Wine and Ctrl+Break: ${answer:-corvane-ctrlprobe gave no answer (exit $rc)}"
  case "$answer" in
    "ctrlprobe: Ctrl+Break ended the first thread "*)
      export CORVANE_WINE_CTRL_BREAK=ends-thread
      ctrl_break_left_out="console: Ctrl+Break not sent, as this Wine answered corvane-ctrlprobe: ${answer#ctrlprobe: }"
      ;;
  esac
else
  echo "FAIL setup: $ctrlprobe is missing (is tools/winehost part of the build?)"
  failed=$((failed + 1))
  ran_failed="$ran_failed setup(ctrlprobe missing)"
fi

# Runs every case a host program lists, one process a case, under the DLL
# overrides given.
run_cases() {
  local exe=$1 overrides=$2 cases c rc out why
  cases=$(WINEDLLOVERRIDES="$overrides" timeout 120 "$loader" "$exe" --list 2>/dev/null | tr -d '\r')
  if [ -z "$cases" ]; then
    echo "FAIL wine: $exe --list printed nothing under $loader"
    failed=$((failed + 1))
    ran_failed="$ran_failed list($(basename "$exe"))"
    return
  fi
  for c in $cases; do
    WINEDLLOVERRIDES="$overrides" timeout 90 "$loader" "$exe" "$dll_w" "$harness_w" "$c" \
      >"$results/$c.out" 2>"$results/$c.err"
    rc=$?
    out=$(tr -d '\r' <"$results/$c.out")
    printf '%s\n' "$out" | sed 's/^/  /'
    # The closing count line shows the case ran to its end: a process ended
    # on the way (a console event's default handler, say) may exit with 0.
    if [ "$rc" -eq 0 ] && printf '%s\n' "$out" | grep -q '^ok ' && ! printf '%s\n' "$out" | grep -q '^FAIL' &&
        printf '%s\n' "$out" | grep -Eq "^# $c: [0-9]+ check\(s\), 0 failed\$"; then
      echo "PASS $c"
      passed=$((passed + 1))
      ran_passed="$ran_passed $c"
    else
      if [ "$rc" -eq 124 ]; then why="timed out"
      elif [ "$rc" -eq 0 ]; then why="ended before its closing count"
      else why="exit $rc"; fi
      echo "FAIL $c ($why; stderr in $results/$c.err)"
      failed=$((failed + 1))
      ran_failed="$ran_failed $c"
    fi
  done
}

run_cases "$host" "$WINEDLLOVERRIDES"

# ---- the module on virtual HID devices ----
# corvane-devhost.exe sits beside the project's stand-in hid.dll and
# setupapi.dll; the overrides make the module's imports take those instead of
# Wine's, so its own device code (enumeration, CreateFile, overlapped
# ReadFile/WriteFile, CancelIoEx, the device-change window) runs against the
# host's virtual devices. The cases named *_xp run once more those that
# cancel I/O, with the module's kernel32 as Windows XP's: no CancelIoEx, so
# its threads cancel their own operations with CancelIo (see devices.c).
devices="$harness/devices"
if [ -f "$devices/corvane-devhost.exe" ] && [ -f "$devices/hid.dll" ] && [ -f "$devices/setupapi.dll" ]; then
  run_cases "$devices/corvane-devhost.exe" "$WINEDLLOVERRIDES;hid,setupapi=n,b"
else
  echo "FAIL devices: $devices/ lacks corvane-devhost.exe, hid.dll or setupapi.dll"
  failed=$((failed + 1))
  ran_failed="$ran_failed devices(harness missing)"
fi

# ---- the real module's log replayed on the simulation ----
# devices_replay_log leaves a log written with LogData and LogIPCwrites; the
# Linux runner replays it with the same settings and must make every logged
# write and control again. CORVANE_SIM may name the runner; by default it is
# the Linux build's, beside this checkout.
replay_check() {
  local sim=${CORVANE_SIM:-$(cd "$(dirname "$0")/../.." && pwd)/build/linux/corvane-sim}
  local out="$results/devices_replay_log.out" winlog log dir summary
  if [ ! -x "$sim" ]; then
    echo "FAIL replay: the runner $sim is missing (build the Linux build first)"
    return 1
  fi
  winlog=$(tr -d '\r' <"$out" 2>/dev/null | sed -n 's/^# devices_replay_log: replay log: //p' | head -n 1)
  if [ -z "$winlog" ]; then
    echo "FAIL replay: devices_replay_log named no log"
    return 1
  fi
  log=$(timeout 60 "$loader" winepath -u "$winlog" 2>/dev/null | tr -d '\r')
  if [ -z "$log" ] || [ ! -f "$log" ]; then
    echo "FAIL replay: the log $winlog is not found on this side ($log)"
    return 1
  fi
  dir="$build/replay-check"
  rm -rf "$dir" && mkdir -p "$dir/run" "$dir/quiet"
  cp "$log" "$dir/"
  cp "${log%.log}.ini" "$dir/run/"
  # Once more from a folder whose settings log no writes: the replay
  # compares what it did, not what its own log says.
  sed 's/^LogIPCwrites=Yes/LogIPCwrites=No/' "${log%.log}.ini" >"$dir/quiet/$(basename "${log%.log}.ini")"
  if ! grep -q '^LogIPCwrites=No' "$dir/quiet/$(basename "${log%.log}.ini")"; then
    echo "FAIL replay: the module's settings $(basename "${log%.log}.ini") say no LogIPCwrites=Yes"
    return 1
  fi
  local folder rc
  for folder in run quiet; do
    "$sim" --dir "$dir/$folder" --replay "$dir/$(basename "$log")" >"$dir/replay-$folder.out" 2>&1
    rc=$?
    sed 's/^/  /' "$dir/replay-$folder.out"
    summary=$(grep '^replay: ' "$dir/replay-$folder.out" | head -n 1)
    if [ "$rc" -ne 0 ] || ! printf '%s\n' "$summary" |
        grep -Eq '^replay: [1-9][0-9]* messages from 1 devices; writes and controls: ([1-9][0-9]*) logged, \1 matched, 0 differ$'; then
      echo "FAIL replay: in $folder/, exit $rc, '$summary' (output in $dir/replay-$folder.out)"
      return 1
    fi
    echo "ok replay: the real module's log replayed in $folder/ with every write and control matched"
  done
  return 0
}
if [ -f "$devices/corvane-devhost.exe" ]; then
  tally replay replay_check
fi

# Leave no Wine processes of this prefix behind.
timeout 30 "$wineserver" -k >/dev/null 2>&1
finish
