#!/usr/bin/env bash
# Builds and tests everything: both variants on Linux against the simulation
# (plain, the frame-cost budgets under callgrind, the runner's timeline page
# in headless Chromium, with AddressSanitizer + UndefinedBehaviorSanitizer,
# and the threaded suites with ThreadSanitizer), the fuzz targets for a
# bounded time each, both Windows DLLs with the mingw-w64 cross compilers and
# the release package made of them, and the modules taken out of that
# package end to end under Wine.
# The 32-bit module runs on roads that suit the machine, chosen by
# CORVANE_I386 (native or qemu, for the i386 build) and CORVANE_WINE32
# (classic or wow64, under Wine); auto, the default, picks what the kernel
# can run; where auto takes the classic Wine loader, the 32-bit Wine cases
# run once more in WoW64 mode. The closing lines say which road each module
# took.
# Installs what is missing first. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# CORVANE_JOBS caps the parallel jobs (on a shared machine); all cores otherwise.
jobs=${CORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

bash scripts/install-deps.sh

# Each step's header, then how far into the run it starts (minutes:seconds),
# so a slow step shows in any log of the run.
step() { printf '\n=== %s ===\n(%d:%02d into the run)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

# Runs a command for each variant, both side by side, one a core; each one's
# output follows whole. $1 names it, $2 is its log; in them and in the
# command, {v} stands for the variant (64, 32). Fails when either run does.
side_by_side() {
  local name=$1 log=$2
  shift 2
  local pids=() v failed=0
  for v in 64 32; do
    "${@//\{v\}/$v}" >"${log//\{v\}/$v}" 2>&1 &
    pids+=($!)
  done
  for i in 0 1; do
    v=$([ $i = 0 ] && echo 64 || echo 32)
    if wait "${pids[$i]}"; then status=passed; else status=FAILED; failed=1; fi
    echo "--- ${name//\{v\}/$v}: $status"
    cat "${log//\{v\}/$v}"
  done
  [ $failed = 0 ]
}

step "Rooms of src/ on their floors"
bash scripts/check-layers.sh

step "Linux build (both variants)"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C build/linux -j "$jobs"

step "Linux tests"
ctest --test-dir build/linux -j "$jobs" --output-on-failure --timeout 120

step "Frame cost: instructions per frame of every benchmark case within its budget (both variants)"
# Instruction counts under callgrind are the same for the same binary however
# busy the machine is, so they are judged; the wall times are printed only
# (a few hundred frames a case here, enough to see a slip).
BENCH_WALL_ITERS=200 bash scripts/bench.sh

step "i386 build of the 32-bit variant"
# The 32-bit variant compiled for i386, on the road CORVANE_I386 chooses
# (auto, native or qemu; see the script). Its closing line is in
# build/i386-summary.txt.
bash scripts/test-i386.sh

step "The timeline page in a real browser (Debian's Chromium, headless); screenshots in build/linux/browser"
node tests/browser/timeline_test.mjs build/linux/corvane-sim scenarios build/linux/browser

step "Sanitizer build and tests (address, undefined)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON >/dev/null
ninja -C build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300

step "Seeded flights through faults (corvane-sim --explore, 500 a variant, address and undefined sanitizers)"
# Every flight's scenario and fault plan come from its seed; each flight is
# checked for what must always hold. The two variants fly side by side, one
# a core. A violation, or a fault site that no flight reached, fails the step;
# each violation prints its seed and keeps a scenario that replays it. A
# long campaign: build/asan/corvane-sim --explore 100000 --seed 1000.
explore_ok=0
side_by_side "corvane-sim --variant {v} --explore 500" build/asan/explore{v}.log \
  build/asan/corvane-sim --variant {v} --explore 500 --seed 1 --dir build/asan/explore{v} || explore_ok=1
# Every fault site failed at least once across the two campaigns (the 32-bit
# build has no registration timer, so one site is the 64-bit one's alone).
awk '/^  [A-Za-z]+ +[0-9]+ +[0-9]+  / { hit[$1] += $3 }
     END { n = 0; for (s in hit) if (hit[s] == 0) { print "never injected: " s; n++ }
           if (n) exit 1; print "every fault site injected" }' build/asan/explore64.log build/asan/explore32.log || explore_ok=1
[ $explore_ok = 0 ]

step "Thread sanitizer build and tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
ninja -C build/tsan -j "$jobs" corvane_tests64 corvane_tests32
side_by_side "corvane_tests{v} under ThreadSanitizer" build/tsan/tests{v}.log \
  env TSAN_OPTIONS=halt_on_error=1 build/tsan/corvane_tests{v} --gtest_brief=1

step "Fuzzing what comes from outside (device reports, settings file, discovery, macro file)"
bash scripts/fuzz.sh

step "Windows builds and the release package: build/win64, build/win32, dist/"
# package.sh configures and builds both release modules; the rest of each
# build (the Wine harness and probes) follows in the same build folders.
bash scripts/package.sh
package="dist/corvane-$(bash scripts/package.sh --version).zip"
ninja -C build/win64 -j "$jobs"
ninja -C build/win32 -j "$jobs"

step "Release package: exactly the promised files, checksums, README; unpacked into build/package/unpacked"
bash tests/package/check.sh "$package" build/package/unpacked
bash tests/package/check_test.sh "$package"

step "Settings files: the simulation against the real Windows functions under Wine"
ninja -C build/linux corvane_inidiff >/dev/null
bash tests/wine/ini_diff.sh build/linux build/win64

step "Windows platform layer under Wine (64-bit)"
bash tests/wine/hidprobe.sh build/win64

step "Wine end-to-end, 64-bit module from the package"
bash tests/wine/run.sh build/package/unpacked 64 build/win64
# CORVANE_WINE32 (auto, classic or wow64) chooses how the 32-bit module runs
# under Wine; see tests/wine/run.sh.
step "Wine end-to-end, 32-bit module from the package (CORVANE_WINE32=${CORVANE_WINE32:-auto})"
bash tests/wine/run.sh build/package/unpacked 32 build/win32
# Where auto took the classic loader, the other road is run too, so that
# every run of this command proves both ways the 32-bit module can meet Wine.
wine32_summaries=(build/win32/wine-summary.txt)
if [ "${CORVANE_WINE32:-auto}" = auto ] && grep -q '^  road: classic' build/win32/wine-summary.txt 2>/dev/null; then
  mv build/win32/wine-summary.txt build/win32/wine-summary-classic.txt
  step "Wine end-to-end, 32-bit module from the package once more, in WoW64 mode"
  CORVANE_WINE32=wow64 bash tests/wine/run.sh build/package/unpacked 32 build/win32
  wine32_summaries=(build/win32/wine-summary-classic.txt build/win32/wine-summary.txt)
fi

step "All tests passed"
# The closing lines: which road each module took and what ran.
step "Roads taken"
cat build/i386-summary.txt 2>/dev/null || echo "build/i386-summary.txt: the i386 step wrote no summary"
for f in build/win64/wine-summary.txt "${wine32_summaries[@]}"; do
  cat "$f" 2>/dev/null || echo "$f: no Wine summary was written"
done
