#!/usr/bin/env bash
# The i386 step of the test command, also run alone:
#
#   [CORVANE_I386=auto|native|qemu] bash scripts/test-i386.sh
#
# Corvane.dll runs with 4-byte pointers and 32-bit long and size_t; the Linux
# build of the test command is x86-64 in both variants. Here the 32-bit variant is compiled
# for i386 (the core, the simulation, its suites, corvane-sim32) and all of it
# runs: its unit suites, its fuzz replays and every shipped scenario.
# CORVANE_I386 chooses how i386 programs run:
#   native  directly; the kernel must run i386 programs
#   qemu    each started through qemu-i386-static (user-mode emulation;
#           nothing on the machine is registered or changed for it)
#   auto    (default) native where the kernel runs i386 programs, qemu otherwise
# On the native road the shipped scenarios run once more through
# qemu-i386-static, so a run on such a machine proves both roads. Each road
# has its own build folder (build/i386, build/i386-qemu): the test lists of
# the suites carry the emulator in their commands.
# No sanitizers: they would only slow the emulation, and the x86-64 builds
# carry them. Assertions stay on, but the code is built with -O1 and no debug
# information: it compiles in about the time -O0 does and runs several times
# faster under emulation (a heavy switch test: 12.8 s of emulated CPU at -O0,
# 1.2 s at -O1).
# Ends with ctest's summary; writes build/i386-summary.txt, the line the test
# command closes with. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# CORVANE_JOBS caps the parallel jobs (on a shared machine); all cores otherwise.
jobs=${CORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
rm -f build/i386-summary.txt
i386_t0=$SECONDS
i386_road=${CORVANE_I386:-auto}
case "$i386_road" in
  auto | native | qemu) ;;
  *) echo "FAIL: CORVANE_I386=$i386_road: say auto, native or qemu"; exit 1 ;;
esac
i386_probe=$(mktemp -d)
printf 'int main(void) { return sizeof(void *) == 4 ? 0 : 1; }\n' >"$i386_probe/probe.c"
gcc -m32 "$i386_probe/probe.c" -o "$i386_probe/probe"
i386_native=0
"$i386_probe/probe" 2>/dev/null && i386_native=1
i386_qemu=$(command -v qemu-i386-static || true)
if [ -n "$i386_qemu" ] && ! "$i386_qemu" "$i386_probe/probe"; then
  echo "FAIL: $i386_qemu cannot run an i386 program"
  exit 1
fi
rm -rf "$i386_probe"
if [ "$i386_road" = auto ]; then
  if [ $i386_native = 1 ]; then i386_road=native; else i386_road=qemu; fi
fi
if [ "$i386_road" = native ] && [ $i386_native = 0 ]; then
  echo "FAIL: CORVANE_I386=native, but this kernel runs no i386 programs"
  exit 1
fi
if [ -z "$i386_qemu" ]; then
  echo "FAIL: qemu-i386-static is missing (scripts/install-deps.sh installs qemu-user-static)"
  exit 1
fi
i386_kernel=$([ $i386_native = 1 ] && echo "this kernel runs i386 programs" || echo "this kernel runs no i386 programs")
if [ "$i386_road" = native ]; then
  i386_build=build/i386
  i386_emulator=""
  i386_check=$i386_qemu
  i386_how="natively, and the shipped scenarios once more under $i386_qemu"
else
  i386_build=build/i386-qemu
  i386_emulator=$i386_qemu
  i386_check=""
  i386_how="under $i386_qemu"
fi
echo "i386 road: $i386_road ($i386_kernel); the i386 programs run $i386_how."
cmake -S . -B "$i386_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
  -DCORVANE_GTEST_SOURCE=/usr/src/googletest -DCMAKE_CROSSCOMPILING_EMULATOR="$i386_emulator" \
  -DCORVANE_EMULATOR_CHECK="$i386_check" >/dev/null
# The programs the tests below run, and nothing else.
ninja -C "$i386_build" -j "$jobs" corvane_tests32 corvane_runner_tests32 corvane-sim32 \
  corvane_fuzz_replay_input32 corvane_fuzz_replay_settings32 \
  corvane_fuzz_replay_discovery32 corvane_fuzz_replay_macros32 corvane_fuzz_replay_check32
i386_t1=$SECONDS
echo "i386 build: $((i386_t1 - i386_t0)) s (probe, configure, build)"
ctest --test-dir "$i386_build" -j "$jobs" --output-on-failure --timeout 600 \
  -R '^(v32\.|runner\.v32\.|runner\.scenario\..*\.v32(\.emulated)?$)' | tee "$i386_build/ctest.log"
i386_summary=$(grep -E '^[0-9]+% tests passed' "$i386_build/ctest.log" | tail -n 1)
i386_emulated=$(grep -cE 'Test +#[0-9]+: runner\.scenario\..*\.v32\.emulated .*Passed' "$i386_build/ctest.log" || true)
if [ "$i386_road" = native ] && [ "$i386_emulated" -eq 0 ]; then
  echo "FAIL: on the native road no shipped scenario ran under $i386_qemu"
  exit 1
fi
echo "i386 tests: $((SECONDS - i386_t1)) s"
i386_closing="i386 build of the 32-bit variant ($i386_build, CORVANE_I386=${CORVANE_I386:-auto}): road $i386_road, $i386_kernel; ran $i386_how"
if [ "$i386_road" = native ]; then i386_closing="$i386_closing ($i386_emulated scenarios)"; fi
i386_closing="$i386_closing; ctest: $i386_summary; $((SECONDS - i386_t0)) s"
mkdir -p build
echo "$i386_closing" >build/i386-summary.txt
echo "$i386_closing"
