#!/usr/bin/env bash
# The full accuracy run of the library's elementary functions against MPFR:
# COUNT arguments per random set (default 5 million; every function has at
# least two sets, so ten million and more per function), the functions in
# parallel, four at a time.
#   tests/maths/full_accuracy.sh [BUILD_DIR] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
count=${2:-5000000}
cmake --build "$build" -j4 --target maths_accuracy >/dev/null
exe="$build/tests/maths/maths_accuracy"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pids=()
for f in sin cos atan atan2 acos exp pow; do
  while [ "$(jobs -rp | wc -l)" -ge 4 ]; do sleep 1; done
  "$exe" --count "$count" --only "$f" >"$out/$f.txt" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
head -n 1 "$out/sin.txt"
for f in sin cos atan atan2 acos exp pow; do sed -e 1d -e '$d' "$out/$f.txt"; done
[ $status -eq 0 ] && echo "maths accuracy: all within bounds" || echo "maths accuracy: OUT OF BOUNDS"
exit $status
