#!/usr/bin/env bash
# Builds and tests everything: both variants on Linux against the simulation
# (plain, with AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded
# suites with ThreadSanitizer), the fuzz targets for a bounded time each, both
# Windows DLLs with the mingw-w64 cross compilers, and the DLLs end to end
# under Wine.
# Installs what is missing first. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh

step() { printf '\n=== %s ===\n' "$*"; }

step "Linux build (both variants)"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C build/linux -j "$jobs"

step "Linux tests"
ctest --test-dir build/linux -j "$jobs" --output-on-failure --timeout 120

step "Sanitizer build and tests (address, undefined)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON >/dev/null
ninja -C build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300

step "Thread sanitizer build and tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
ninja -C build/tsan -j "$jobs" corvane_tests64 corvane_tests32
for v in 64 32; do
  TSAN_OPTIONS=halt_on_error=1 build/tsan/corvane_tests$v --gtest_brief=1
done

step "Fuzzing what comes from outside (device reports, settings file, discovery, macro file)"
bash scripts/fuzz.sh

step "Windows builds: build/win64/Corvane64.dll, build/win32/Corvane.dll"
cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCORVANE_VARIANT=64 >/dev/null
ninja -C build/win64 -j "$jobs"
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCORVANE_VARIANT=32 >/dev/null
ninja -C build/win32 -j "$jobs"

step "Settings files: the simulation against the real Windows functions under Wine"
ninja -C build/linux corvane_inidiff >/dev/null
bash tests/wine/ini_diff.sh build/linux build/win64

step "Windows platform layer under Wine (64-bit)"
bash tests/wine/hidprobe.sh build/win64

step "Wine end-to-end, 64-bit module"
bash tests/wine/run.sh build/win64 64
step "Wine end-to-end, 32-bit module"
bash tests/wine/run.sh build/win32 32

step "All tests passed"
