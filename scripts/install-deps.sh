#!/usr/bin/env bash
# Installs what building and testing Corvane needs, when it is missing:
# CMake, Ninja, GoogleTest, the mingw-w64 cross compilers for both Windows
# targets, Wine for 64-bit and 32-bit programs, the i386 toolchain for the
# Linux build of the 32-bit variant (g++-multilib, GoogleTest's sources, and
# qemu-user-static to run it where the kernel runs no i386 programs), and the
# quality tools: clang
# with its libFuzzer and sanitizer runtimes, Google Benchmark and Valgrind,
# zip/unzip for the release package, and Debian's Chromium with Node.js for
# the timeline page's test in a real browser (the test drives that Chromium
# over its DevTools protocol; no package or browser is downloaded by a tool).
#   --linux     only what the Linux build and the simulation runner need
#   --quality   the Linux build and the quality tools (fuzzing, benchmarks)
set -euo pipefail
linux_only=0
quality=1
case "${1:-}" in
  --linux) linux_only=1; quality=0 ;;
  --quality) linux_only=1 ;;
esac

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_pkg libgmock-dev || need+=(libgmock-dev)
if [ $quality = 1 ]; then
have_cmd clang++-14 || need+=(clang-14)
# libFuzzer and the sanitizer runtimes for clang 14.
have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
have_cmd valgrind || need+=(valgrind)
fi
if [ $linux_only = 0 ]; then
have_cmd x86_64-w64-mingw32-g++ || need+=(g++-mingw-w64-x86-64)
have_cmd i686-w64-mingw32-g++ || need+=(g++-mingw-w64-i686)
have_cmd x86_64-w64-mingw32-windres || need+=(binutils-mingw-w64-x86-64)
have_cmd i686-w64-mingw32-windres || need+=(binutils-mingw-w64-i686)
have_pkg wine64 || need+=(wine64)
have_cmd wine || need+=(wine)
have_pkg wine32:i386 || need+=(wine32:i386)
# The i386 build of the 32-bit variant; GoogleTest is built for it from the
# sources the googletest package ships (there is no i386 libgtest here).
have_pkg g++-multilib || need+=(g++-multilib)
have_pkg googletest || need+=(googletest)
# User-mode emulation only: the package registers no handler for i386
# programs, so nothing about how this machine runs programs changes.
have_cmd qemu-i386-static || need+=(qemu-user-static)
# The WoW64 road of the 32-bit Wine cases: its private Wine tree is pointed
# at its own C library with patchelf (scripts/wine-wow64.sh).
have_cmd patchelf || need+=(patchelf)
have_cmd zip || need+=(zip)
have_cmd unzip || need+=(unzip)
have_cmd chromium || need+=(chromium)
have_cmd node || need+=(nodejs)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  if [ $linux_only = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The private Wine tree of the WoW64 road, where the 32-bit Wine cases will
# take it: asked for (CORVANE_WINE32=wow64), or the road auto picks because
# the 32-bit Wine loader cannot execute on this kernel. Made once and kept.
if [ $linux_only = 0 ]; then
  wine32_road=${CORVANE_WINE32:-auto}
  if [ "$wine32_road" = auto ]; then
    wine32_road=classic
    /usr/lib/wine/wine --version >/dev/null 2>&1 || [ $? -ne 126 ] || wine32_road=wow64
  fi
  if [ "$wine32_road" = wow64 ]; then
    bash "$(dirname "$0")/wine-wow64.sh" >/dev/null
  fi
fi
