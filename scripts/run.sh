#!/usr/bin/env bash
# The main job: builds the driver for Linux and runs it on the simulation
# with virtual devices. Without arguments it runs the first shipped scenario,
# the road of one switch, and shows the log, the state writes and the panel
# before and after. Arguments go to corvane-sim instead (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --linux
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C build/linux corvane-sim corvane-sim32 >/dev/null
if [ "$#" -eq 0 ]; then
    set -- --clean --dir build/corvane-run --snapshot build/corvane-run/panel.svg \
        scenarios/01-road-of-one-switch.scn
fi
exec build/linux/corvane-sim "$@"
