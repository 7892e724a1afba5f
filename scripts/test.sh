#!/usr/bin/env bash
# Builds and tests everything: both variants on Linux against the simulation
# (plain, the frame-cost budgets under callgrind, the runner's timeline page
# in headless Chromium, with AddressSanitizer + UndefinedBehaviorSanitizer,
# and the threaded suites with ThreadSanitizer), the fuzz targets for a
# bounded time each, both Windows DLLs with the mingw-w64 cross compilers and
# the release package made of them, and the modules taken out of that
# package end to end under Wine.
# Installs what is missing first. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh

# Each step's header, then how far into the run it starts (minutes:seconds),
# so a slow step shows in any log of the run.
step() { printf '\n=== %s ===\n(%d:%02d into the run)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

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
# Corvane.dll runs with 4-byte pointers and 32-bit long and size_t; the Linux
# build above is x86-64 in both variants. Here the 32-bit variant is compiled
# for i386 (the core, the simulation, its suites, corvane-sim32) and all of it
# runs: its unit suites, its fuzz replays and every shipped scenario. Where
# this kernel runs no i386 programs, ctest starts each through
# qemu-i386-static (user-mode emulation; nothing on the machine is registered
# or changed for it). No sanitizers: they would only slow the emulation, and
# the x86-64 builds carry them. Assertions stay on, but the code is built
# with -O1 and no debug information: it compiles in about the time -O0 does
# and runs several times faster under emulation (a heavy switch test: 12.8 s
# of emulated CPU at -O0, 1.2 s at -O1).
i386_t0=$SECONDS
i386_probe=$(mktemp -d)
printf 'int main(void) { return sizeof(void *) == 4 ? 0 : 1; }\n' >"$i386_probe/probe.c"
gcc -m32 "$i386_probe/probe.c" -o "$i386_probe/probe"
if "$i386_probe/probe" 2>/dev/null; then
  i386_emulator=""
  i386_how="natively"
elif i386_emulator=$(command -v qemu-i386-static) && "$i386_emulator" "$i386_probe/probe"; then
  i386_how="under $i386_emulator: this kernel runs no i386 programs"
else
  echo "FAIL: an i386 program runs neither natively nor under qemu-i386-static"
  exit 1
fi
rm -rf "$i386_probe"
echo "i386 programs run $i386_how."
cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
  -DCORVANE_GTEST_SOURCE=/usr/src/googletest -DCMAKE_CROSSCOMPILING_EMULATOR="$i386_emulator" >/dev/null
ninja -C build/i386 -j "$jobs" corvane_tests32 corvane_runner_tests32 corvane-sim32 \
  corvane_fuzz_replay_input32 corvane_fuzz_replay_settings32 \
  corvane_fuzz_replay_discovery32 corvane_fuzz_replay_macros32
i386_t1=$SECONDS
echo "i386 build: $((i386_t1 - i386_t0)) s (probe, configure, build)"
ctest --test-dir build/i386 -j "$jobs" --output-on-failure --timeout 600 \
  -R '^(v32\.|runner\.v32\.|runner\.scenario\..*\.v32$)'

step "The timeline page in a real browser (Debian's Chromium, headless); screenshots in build/linux/browser"
node tests/browser/timeline_test.mjs build/linux/corvane-sim scenarios build/linux/browser

step "Sanitizer build and tests (address, undefined)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON >/dev/null
ninja -C build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300

step "Thread sanitizer build and tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
ninja -C build/tsan -j "$jobs" corvane_tests64 corvane_tests32
# Both variants side by side, one a core; each one's output follows whole.
tsan_pids=()
for v in 64 32; do
  TSAN_OPTIONS=halt_on_error=1 build/tsan/corvane_tests$v --gtest_brief=1 >build/tsan/tests$v.log 2>&1 &
  tsan_pids+=($!)
done
tsan_failed=0
for i in 0 1; do
  v=$([ $i = 0 ] && echo 64 || echo 32)
  if wait "${tsan_pids[$i]}"; then status=passed; else status=FAILED; tsan_failed=1; fi
  echo "--- corvane_tests$v under ThreadSanitizer: $status"
  cat "build/tsan/tests$v.log"
done
[ $tsan_failed = 0 ]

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
step "Wine end-to-end, 32-bit module from the package"
bash tests/wine/run.sh build/package/unpacked 32 build/win32

step "All tests passed"
# The closing lines: which Wine cases of each module ran and which were
# skipped and why, so that a skip is never read as a pass.
step "Wine end-to-end cases: what ran, what was skipped"
for b in build/win64 build/win32; do
  cat "$b/wine-summary.txt" 2>/dev/null || echo "$b: no Wine summary was written"
done
echo "The 32-bit variant's own code ran compiled for i386 on Linux ($i386_how) in the step \"i386 build of the 32-bit variant\"."
