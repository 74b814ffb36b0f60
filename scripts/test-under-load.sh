#!/usr/bin/env bash
# Runs the whole suite (scripts/test.sh) beside a CPU hog of twice the
# cores, as many times as asked (default 2), and says how long each run took
# and whether it passed. Meant for a fresh clone on an otherwise quiet
# machine: a test that fails here and nowhere else is waiting with a bound
# that a busy machine breaks. Each run's output goes to test-under-load-N.log
# in the checkout.
#
#   bash scripts/test-under-load.sh [runs]
#   taskset -c 0,1 bash scripts/test-under-load.sh   # as on a two-core machine
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2}
if ! command -v stress-ng >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq stress-ng >/dev/null
fi
# The hog is pinned as this script is (taskset), so it loads the same cores.
stress-ng --cpu $(( 2 * $(nproc) )) --quiet &
hog=$!
trap 'kill "$hog" 2>/dev/null; wait "$hog" 2>/dev/null || true' EXIT
failed=0
for (( i = 1; i <= runs; i++ )); do
  start=$SECONDS
  if bash "$top/scripts/test.sh" >"$top/test-under-load-$i.log" 2>&1; then
    result=passed
  else
    result=FAILED
    failed=1
  fi
  echo "run $i: $result in $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
done
exit "$failed"
