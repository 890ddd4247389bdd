#!/bin/sh
# Firmware update figures. Usage: bench/update/run.sh [BUILD_DIR] [PAYLOAD_BYTES]
# Needs bench_update, tovrin-sim and tovrin-update built in BUILD_DIR/bin.
set -eu
BIN=${1:-build}/bin
SIZE=${2:-1048576}
"$BIN/bench_update" transfer --size "$SIZE"
"$BIN/bench_update" idle --seconds 10

# The command-line tool against the simulator process on a pseudo-terminal.
T=$(mktemp -d)
trap 'kill $SIM 2>/dev/null || true; rm -rf "$T"' EXIT
"$BIN/tovrin-sim" --make-update "$T/fw.wdc" --update-size "$SIZE"
"$BIN/tovrin-sim" --ports "$T" --com 9 --quiet --reply-delay 0 >"$T/sim.out" 2>&1 &
SIM=$!
i=0
while [ ! -e "$T/COM9" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
START=$(date +%s.%N)
"$BIN/tovrin-update" --port 9 --ports "$T" "$T/fw.wdc" >"$T/update.out"
END=$(date +%s.%N)
awk -v s="$START" -v e="$END" -v n="$SIZE" 'BEGIN {
  blocks = 1 + (n > 32 ? int((n - 32 + 1551) / 1552) : 0);
  floor = 0.4 + 36 * 10 / 38400 + (15 + n + 6 * blocks) * 10 / 115200;
  printf "tovrin-update against tovrin-sim (pty): payload %d bytes\n", n;
  printf "  line floor   %8.3f s  (both directions paced by tovrin-sim at 38400/115200 baud)\n", floor;
  printf "  measured     %8.3f s  (process start to exit)\n", e - s;
  printf "  overhead     %8.2f %%\n", (e - s - floor) / floor * 100 }'
