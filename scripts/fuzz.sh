#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a bounded time,
# starting from its seed corpus in fuzz/corpus/. Fails on any crash, hang
# (an input running longer than the per-input timeout), leak or sanitizer
# report; libFuzzer leaves the input that did it in build/fuzz/findings/.
# Targets run side by side, as many at a time as there are cores (at most 2).
#   FUZZ_SECONDS   time per target (default 30)
#   FUZZ_TIMEOUT   seconds one input may take (default 10)
#   FUZZ_TARGETS   which targets (default: input settings discovery macros logread check)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
timeout=${FUZZ_TIMEOUT:-10}
targets=${FUZZ_TARGETS:-"input settings discovery macros logread check"}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

bash scripts/install-deps.sh --quality

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON >/dev/null
ninja -C build/fuzz -j "$jobs" $(for t in $targets; do printf 'corvane_fuzz_%s ' "$t"; done)

findings=build/fuzz/findings
mkdir -p "$findings"

# One target for its time; its log and its verdict go to files, so that two
# targets can run side by side (one a core) and still report one at a time.
fuzz_one() {
  local t=$1
  # New inputs found on this run go to a scratch corpus; the checked-in seeds
  # are only read.
  local work=build/fuzz/corpus/$t
  mkdir -p "$work" "$findings/$t"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      build/fuzz/fuzz/corvane_fuzz_$t -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/$t/" \
        "$work" "fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1; then
    echo ok >"build/fuzz/$t.status"
  else
    echo failed >"build/fuzz/$t.status"
  fi
}

echo "--- fuzzing $targets, ${seconds}s each, $jobs at a time"
for t in $targets; do
  rm -f "build/fuzz/$t.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$t" &
done
wait

failed=0
for t in $targets; do
  echo "--- $t"
  if [ "$(cat "build/fuzz/$t.status" 2>/dev/null)" != ok ]; then
    echo "FAILED: $t (log: build/fuzz/$t.log, input: $findings/$t/)"
    tail -n 40 "build/fuzz/$t.log"
    failed=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|cov: ' "build/fuzz/$t.log" | tail -n 3
  fi
done
exit $failed
