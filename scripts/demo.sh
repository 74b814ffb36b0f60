#!/usr/bin/env bash
# Installs what is needed, builds the demo configuration (shutdown commands
# replaced by recorders) and runs a controller monitor in a demo installation
# on a private test host against a simulated ASCII UPS: what it answers, the
# UPS's identity and measurements, its events as they happen, and a power
# failure counted down to the (recorded) shutdown. About two minutes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
build="$top/build-demo"
cmake -S "$top" -B "$build" -DKVX_TEST_BUILD=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target Kvxc kvx_demo ascii_ups_sim kvx_alert_files >/dev/null 2>&1
exec bash "$top/tests/harness/kvx-isolate" -- "$build/tests/demo/kvx_demo" "$build/monitor/builds/Kvxc" "$build/monitor/alerts"
