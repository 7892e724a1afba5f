#!/usr/bin/env bash
# Frame-cost figures on the simulation, for both variants: wall time per
# frame (Google Benchmark) and instructions per frame (callgrind, counting
# the frame thread inside MyChainer only) for an idle frame, a frame routing
# one switch message to its state write, one routing an axis message, one
# routing an encoder turn, one repeating 32 held functions and a full output
# refresh. The stand-in interface module's call journal (bookkeeping a real
# module does not do) is counted apart and shown in a column of its own.
# Fails when a case's driver instructions are over its budget; the wall
# times depend on the machine and are printed, never judged.
#   BENCH_FRAMES      frames per callgrind run (default 2000)
#   BENCH_WALL_ITERS  frames per wall-time case that feeds a report or
#                     prepares its frame (default 5000; 0 skips the wall
#                     times)
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${BENCH_FRAMES:-2000}
wall_iters=${BENCH_WALL_ITERS:-5000}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

bash scripts/install-deps.sh --quality

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/bench -j "$jobs" corvane_frame_bench64 corvane_frame_bench32
bench_of() { echo "build/bench/bench/corvane_frame_bench$1"; }

if [ "$wall_iters" -gt 0 ]; then
  for v in 64 32; do
    echo "=== wall time per frame, $v-bit variant (RelWithDebInfo build) ==="
    "$(bench_of $v)" --iterations "$wall_iters" --benchmark_min_time=0.2
    echo
  done
fi

echo "=== instructions per frame (callgrind, $frames frames each) ==="
out=build/bench/callgrind
mkdir -p "$out"
# Instructions per frame each case may cost the driver, in either variant
# ($1 the case, $2 the variant).
budget_of() {
  case $1 in
    idle) echo 1200 ;;
    switch) echo 3000 ;;
    axis) echo 3000 ;;
    encoder) echo 3000 ;;
    held) echo 20000 ;;
    full_refresh) echo 15000 ;;
  esac
}
# The collected total and the inclusive cost of the calls into the
# stand-in's journal (sim::Journal), from a callgrind output file.
read_costs() {
  awk '
    /^summary:/ { total = $2 }
    /^c?fn=\(/ {
      eq = index($0, "=")
      kind = substr($0, 1, eq - 1)
      id = substr($0, eq + 2)
      id = substr(id, 1, index(id, ")") - 1)
      rest = substr($0, index($0, ")") + 1)
      sub(/^ /, "", rest)
      if (rest != "") name[id] = rest
      if (kind == "cfn") callee = id
      next
    }
    /^calls=/ { pending = 1; next }
    pending { if (name[callee] ~ /^sim::.*Journal\(/) journal += $2; pending = 0 }
    END { printf "%d %d\n", total, journal }
  ' "$1"
}
cases="idle switch axis encoder held full_refresh"
# The runs are independent: a few at a time, each into its own files.
pids=()
for v in 64 32; do
  for c in $cases; do
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/$c.$v.out" \
      "$(bench_of $v)" --callgrind "$c" "$frames" >/dev/null 2>"$out/$c.$v.log" &
    pids+=("$!:$c.$v")
    if [ ${#pids[@]} -ge "$jobs" ]; then
      wait "${pids[0]%%:*}" || { echo "${pids[0]#*:}: the benchmark failed, see $out/${pids[0]#*:}.log" >&2; exit 1; }
      pids=("${pids[@]:1}")
    fi
  done
done
for p in "${pids[@]}"; do
  wait "${p%%:*}" || { echo "${p#*:}: the benchmark failed, see $out/${p#*:}.log" >&2; exit 1; }
done
over=0
printf '%-14s %8s %12s %16s %8s\n' case variant driver stand-in-journal budget
for c in $cases; do
  for v in 64 32; do
    read -r total journal < <(read_costs "$out/$c.$v.out")
    driver=$(((total - journal) / frames))
    budget=$(budget_of "$c" "$v")
    verdict=ok
    if [ "$driver" -gt "$budget" ]; then verdict="OVER BUDGET"; over=1; fi
    printf '%-14s %8s %12s %16s %8s  %s\n' "$c" "$v-bit" "$driver" "$((journal / frames))" "$budget" "$verdict"
  done
done
echo
echo "driver: instructions per frame less the stand-in's journal; stand-in-journal: the"
echo "stand-in interface module's call journal, which a real module does not keep."
echo "Where the instructions go: callgrind_annotate $out/<case>.<variant>.out"
if [ $over = 1 ]; then echo "A case is over its budget." >&2; fi
exit $over
