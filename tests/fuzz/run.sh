#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into build-fuzz, replays the kept
# regression inputs, then fuzzes each harness for SECONDS (default 60) from
# its seeds and the corpus kept in build-fuzz/corpus.  Exits non-zero on any
# finding (the crashing input is left in build-fuzz/findings).
#   tests/fuzz/run.sh [SECONDS] [HARNESS...]
# With FUZZ_FIXED=1 each harness instead makes a fixed number of runs from a
# fixed seed, so that a run gives the same inputs on every machine (the full
# test run uses this: its outcome does not depend on the machine's speed).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(dib device readers)
jobs=$(nproc 2>/dev/null || echo 2)
out=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESKOR_FUZZ=ON \
  -DTESKOR_TESTS=OFF -DTESKOR_BENCH=OFF -DTESKOR_TOOLS=ON >/dev/null
cmake --build "$out" -j"$jobs" --target fuzz_dib fuzz_device fuzz_readers make_seeds >/dev/null

rm -rf "$out/seeds" "$out/findings"
mkdir -p "$out/findings"
"$out/tests/fuzz/make_seeds" "$out/seeds"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for h in "${harnesses[@]}"; do
  bin="$out/tests/fuzz/fuzz_$h"
  regressions="tests/fuzz/regressions/$h"
  if [ -d "$regressions" ]; then
    echo "== fuzz_$h: regression inputs"
    "$bin" -rss_limit_mb=4096 -timeout=25 "$regressions"/* >"$out/findings/$h-regressions.log" 2>&1 ||
      { echo "fuzz_$h fails on a regression input:"; tail -30 "$out/findings/$h-regressions.log"; status=1; continue; }
  fi
  corpus="$out/corpus/$h"
  if [ "${FUZZ_FIXED:-0}" = 1 ]; then
    case $h in dib) runs=20000 ;; device) runs=3000 ;; *) runs=3000 ;; esac
    budget=(-seed=1 -runs="$runs")
    # A fresh corpus: what earlier runs kept would change the inputs.
    corpus="$out/corpus-fixed/$h"
    rm -rf "$corpus"
    echo "== fuzz_$h: $runs runs from seed 1"
  else
    budget=(-max_total_time="$seconds")
    echo "== fuzz_$h: ${seconds} s"
  fi
  mkdir -p "$corpus"
  if "$bin" "${budget[@]}" -rss_limit_mb=4096 -timeout=25 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$h-" "$corpus" "$out/seeds/$h" >"$out/findings/$h.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$out/findings/$h.log" | tr '\n' ' '; echo
  else
    echo "fuzz_$h found a fault:"
    tail -40 "$out/findings/$h.log"
    status=1
  fi
done
exit $status
