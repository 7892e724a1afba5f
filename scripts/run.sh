#!/usr/bin/env bash
# The main job: builds the driver for Linux and runs it on the simulation
# with virtual devices, showing what it does. Arguments go to corvane-sim
# (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --linux
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C build/linux corvane-sim corvane-sim32 >/dev/null
exec build/linux/corvane-sim "$@"
