#!/usr/bin/env bash
# Frame-cost figures on the simulation: wall time per frame (Google
# Benchmark) and instructions per frame (callgrind, counting the frame thread
# inside MyChainer only) for an idle frame, a frame routing one switch
# message to its state write, one routing an axis message, one routing an
# encoder turn, and a full output refresh. Reports figures; it does not pass
# or fail on them. Budgets: idle <= 5,000 instructions, switch <= 20,000,
# axis and encoder <= 8,000 each, full refresh with every display <= 40,000.
#   BENCH_FRAMES   frames per callgrind run (default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${BENCH_FRAMES:-2000}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

bash scripts/install-deps.sh --quality

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/bench -j "$jobs" corvane_frame_bench
bench=build/bench/bench/corvane_frame_bench

echo "=== wall time per frame (RelWithDebInfo build) ==="
"$bench" --benchmark_min_time=1

echo
echo "=== instructions per frame (callgrind, $frames frames each) ==="
out=build/bench/callgrind
mkdir -p "$out"
printf '%-14s %14s %12s\n' case instructions budget
for c in idle switch axis encoder held full_refresh; do
  file=$out/$c.out
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$file" "$bench" --callgrind "$c" "$frames" \
    >/dev/null 2>"$out/$c.log"
  total=$(awk '/^summary:/ {print $2}' "$file")
  case $c in idle) budget=5000 ;; switch) budget=20000 ;; axis | encoder) budget=8000 ;; held) budget=- ;; full_refresh) budget=40000 ;; *) budget=- ;; esac
  printf '%-14s %14s %12s\n' "$c" "$((total / frames))" "$budget"
done
echo
echo "Where the instructions go: callgrind_annotate $out/<case>.out"
