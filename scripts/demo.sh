#!/usr/bin/env bash
# Installs what is missing, builds, and decodes a bundled recorded log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
log=../shared/data/ais/gpsd-ais-nmea-mixed.log
[ -f "$log" ] || log=tests/data/codec/sample.log
./build/bin/tovrin-decode "$log" | head -20
