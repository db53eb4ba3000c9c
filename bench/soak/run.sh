#!/usr/bin/env bash
# Builds the release programs and runs the soak in a private network namespace (port 5812 and
# the clients stay off the machine's network). Arguments go to soak.py, for example:
#   bench/soak/run.sh                  10 minutes under load, 30 s idle
#   bench/soak/run.sh --minutes 60
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ztk-device-manager-sim ztk-sim-peer \
  soak_turn_baseline >/dev/null
exec unshare -n sh -c 'ip link set lo up && exec /usr/bin/python3 bench/soak/soak.py "$@"' sh \
  build/release/test/sim/ztk-device-manager-sim build/release/test/sim/ztk-sim-peer \
  build/release/bench/soak_turn_baseline "$@"
