#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds the production
# configuration (real shutdown commands; built only, nothing of it runs), then
# builds the test configuration (AddressSanitizer and UndefinedBehaviorSanitizer,
# recorder shutdown commands) and runs every test. Warnings are errors in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/check-format.sh"
bash "$top/scripts/check-layers.sh"
prod="$top/build-prod"
# The production build is only compiled here, to see it builds without a
# warning at its optimisation: no debug information, which is most of a
# two-core machine's build time. The test build keeps line tables for the
# sanitizers' reports.
cmake -S "$top" -B "$prod" -DKVX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
cmake --build "$prod" -j"$(nproc)"
build="$top/build-test"
cmake -S "$top" -B "$build" -DKVX_TEST_BUILD=ON -DKVX_SANITIZE=ON -DKVX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
# Most tests spend their time waiting on the programs' timers, not computing
# (the graphical console's and the group's too): twice as many jobs as
# cores. The demos count as two jobs each, so at most one per core runs at
# a time.
jobs=${KVX_TEST_JOBS:-$(( 2 * $(nproc) ))}
ctest --output-on-failure -j"$jobs" --timeout 600
