#!/usr/bin/env bash
# Installs what is missing, builds everything, starts the simulated transponder
# on a pseudo-terminal published as COM3 in a temporary port directory, and runs
# Tovrin Config on it. Without a display it runs under Xvfb, connects by itself
# and saves a picture of each page after a few seconds of traffic.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bin=build/bin
ports=$(mktemp -d /tmp/tovrin-ports.XXXXXX)
"$bin/tovrin-sim" --ports "$ports" --com 3 --targets 50 >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true; rmdir "$ports" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$ports/COM3" ] && break; sleep 0.1; done
echo "tovrin-sim is serving COM3 ($(readlink "$ports/COM3"))"
if [ -n "${DISPLAY:-}" ]; then
  "$bin/tovrin-config" --ports "$ports" --connect 3
else
  shots=out/screenshots
  mkdir -p "$shots"
  echo "No display: running under Xvfb; pictures of each page go to $shots"
  xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
    "$bin/tovrin-config" --ports "$ports" --connect 3 --screenshots "$shots" --screenshots-after 15000
fi
