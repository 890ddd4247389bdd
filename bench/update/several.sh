#!/bin/sh
# Several units at once: tovrin-update with four ports against four tovrin-sim
# processes, against the same tool with one port, on the same update file.
# Usage: bench/update/several.sh [BUILD_DIR] [PAYLOAD_BYTES] [UNITS]
# Prints the figures; asserts nothing.
set -eu
BIN=${1:-build}/bin
SIZE=${2:-262144}
UNITS=${3:-4}
T=$(mktemp -d)
SIMS=""
cleanup() {
  for p in $SIMS; do kill "$p" 2>/dev/null || true; done
  rm -rf "$T"
}
trap cleanup EXIT
"$BIN/tovrin-sim" --make-update "$T/fw.wdc" --update-version 2.31 --update-size "$SIZE"

# Units on COM1..COM(UNITS+1): the first for the single run, the others together.
n=1
while [ $n -le $((UNITS + 1)) ]; do
  "$BIN/tovrin-sim" --ports "$T" --com $n --quiet --firmware "$T/fw.wdc" >"$T/sim$n.out" 2>&1 &
  SIMS="$SIMS $!"
  n=$((n + 1))
done
i=0
while [ ! -e "$T/COM$((UNITS + 1))" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done

now() { date +%s.%N; }
S1=$(now)
"$BIN/tovrin-update" --port 1 --ports "$T" "$T/fw.wdc" >"$T/one.out"
E1=$(now)
PORTS=""
n=2
while [ $n -le $((UNITS + 1)) ]; do PORTS="$PORTS --port $n"; n=$((n + 1)); done
SK=$(now)
# shellcheck disable=SC2086
"$BIN/tovrin-update" $PORTS --ports "$T" "$T/fw.wdc" >"$T/several.out"
EK=$(now)
DONE=$(grep -c "done, version changed" "$T/several.out" || true)
awk -v s1="$S1" -v e1="$E1" -v sk="$SK" -v ek="$EK" -v n="$SIZE" -v k="$UNITS" -v ok="$DONE" 'BEGIN {
  one = e1 - s1; several = ek - sk;
  printf "tovrin-update, %d units in parallel against one unit: payload %d bytes\n", k, n;
  printf "  one unit     %8.3f s  (one --port)\n", one;
  printf "  %d units      %8.3f s  (%d done with the new version; version asked before and after)\n", k, several, ok;
  printf "  ratio        %8.3f\n", several / one }'
sed -n '/^port /,$p' "$T/several.out"
