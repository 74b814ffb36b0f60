#!/usr/bin/env bash
# Installs what is needed, builds the demo configuration (shutdown commands
# replaced by recorders) and runs a controller monitor in a demo installation
# on a private test host against a simulated ASCII UPS: what it answers, the
# UPS's identity and measurements, its events as they happen, and a power
# failure counted down to the (recorded) shutdown. About a minute and a half
# once built.
#
# --console: the same monitor with the graphical console kvxconX contacting
# and polling it, on your display when the test host can reach it, else on
# a virtual display whose screenshots land in demo/console/. About 1 min 40 s
# once built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
build="$top/build-demo"
cmake -S "$top" -B "$build" -DKVX_TEST_BUILD=ON >/dev/null
if [[ ${1:-} == --console ]]; then
    cmake --build "$build" -j"$(nproc)" --target kvx_console_demo kvxconX Kvxc >/dev/null 2>&1
    isolate=()
    # A local display's socket directory is shown inside the test host.
    if [[ -n ${DISPLAY:-} && $DISPLAY =~ ^:([0-9]+) && -S /tmp/.X11-unix/X${BASH_REMATCH[1]} ]]; then
        isolate+=(--bind /tmp/.X11-unix)
        export KVX_DEMO_DISPLAY=$DISPLAY
    fi
    mkdir -p "$top/demo/console"
    exec bash "$top/tests/harness/kvx-isolate" "${isolate[@]}" -- \
        "$build/tests/demo/kvx_console_demo" "$top/demo/console"
fi
cmake --build "$build" -j"$(nproc)" --target Kvxc kvx_demo ascii_ups_sim kvx_alert_files >/dev/null 2>&1
exec bash "$top/tests/harness/kvx-isolate" -- "$build/tests/demo/kvx_demo" "$build/monitor/builds/Kvxc" "$build/monitor/alerts"
