#!/usr/bin/env bash
# Frame-cost figures on the simulation: wall time per frame (Google
# Benchmark) and instructions per frame (callgrind, counting the frame thread
# inside MyChainer only) for an idle frame, a frame routing one switch
# message to its state write, one routing an axis message, one routing an
# encoder turn, one repeating 32 held functions and a full output refresh.
# The stand-in interface module's call journal (bookkeeping a real module
# does not do) is counted apart and shown in a column of its own. Fails when
# a case's driver instructions are over its budget.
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
# Instructions per frame each case may cost the driver.
budget_of() {
  case $1 in
    idle) echo 2000 ;;
    switch) echo 6000 ;;
    axis) echo 3900 ;;
    encoder) echo 3800 ;;
    held) echo 46000 ;;
    full_refresh) echo 30000 ;;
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
over=0
printf '%-14s %12s %16s %8s\n' case driver stand-in-journal budget
for c in idle switch axis encoder held full_refresh; do
  file=$out/$c.out
  if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$file" "$bench" --callgrind "$c" "$frames" \
    >/dev/null 2>"$out/$c.log"; then
    echo "$c: the benchmark failed, see $out/$c.log" >&2
    exit 1
  fi
  read -r total journal < <(read_costs "$file")
  driver=$(((total - journal) / frames))
  budget=$(budget_of "$c")
  verdict=ok
  if [ "$driver" -gt "$budget" ]; then verdict="OVER BUDGET"; over=1; fi
  printf '%-14s %12s %16s %8s  %s\n' "$c" "$driver" "$((journal / frames))" "$budget" "$verdict"
done
echo
echo "driver: instructions per frame less the stand-in's journal; stand-in-journal: the"
echo "stand-in interface module's call journal, which a real module does not keep."
echo "Where the instructions go: callgrind_annotate $out/<case>.out"
if [ $over = 1 ]; then echo "A case is over its budget." >&2; fi
exit $over
