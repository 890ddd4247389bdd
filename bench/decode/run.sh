#!/usr/bin/env bash
# Decode throughput: tovrin-decode against gpsd's gpsdecode -j (a generic
# third-party AIS decoder, used as a yardstick) on the same generated log.
# Prints sentences per second and peak memory (max RSS) of both; asserts
# nothing. Also decodes a log a tenth of the size to show that tovrin-decode's
# memory stays flat.
#
# Usage: bench/decode/run.sh [SENTENCES]      (default 1000000)
# Environment: BUILD_DIR (default <repo>/build-bench, configured as Release if
# new), RUNS (timed runs per tool, best one counts; default 3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
count=${1:-1000000}
runs=${RUNS:-3}

install_pkg() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "run.sh: installing $1" >&2
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$1" >/dev/null ||
        { $sudo apt-get update >/dev/null &&
          $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$1" >/dev/null; }
}
[ -x /usr/bin/time ] || install_pkg time
command -v gpsdecode >/dev/null 2>&1 || install_pkg gpsd-clients

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tovrin-decode tovrin-bench-aislog >/dev/null
decode=$build/bin/tovrin-decode
gen=$build/bin/tovrin-bench-aislog

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$gen" --count "$count" "$tmp/big.log" 2>"$tmp/gen.txt"
small=$((count / 10))
"$gen" --count "$small" "$tmp/small.log" 2>/dev/null

# measure LOG CMD...: runs CMD with LOG on standard input and output to
# /dev/null RUNS times; sets best_ns (fastest wall time) and rss_kb (largest
# max RSS) and leaves the last run's standard error in $tmp/err.
measure() {
    local log=$1
    shift
    best_ns=0
    rss_kb=0
    local i t0 t1 ns kb
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s%N)
        /usr/bin/time -v -o "$tmp/time" "$@" <"$log" >/dev/null 2>"$tmp/err"
        t1=$(date +%s%N)
        ns=$((t1 - t0))
        kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$tmp/time")
        if [ "$best_ns" -eq 0 ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
        if [ "$kb" -gt "$rss_kb" ]; then rss_kb=$kb; fi
    done
}

rate() { awk -v n="$1" -v ns="$2" 'BEGIN { printf "%.0f", n / (ns / 1e9) }'; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
mib() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

bytes=$(stat -c %s "$tmp/big.log")
echo "decode benchmark: $count sentences ($((bytes / 1024 / 1024)) MiB), best of $runs runs, output to /dev/null"
sed 's/^/  /' "$tmp/gen.txt"

measure "$tmp/big.log" "$decode"
ours_ns=$best_ns
ours_rss=$rss_kb
ours_summary=$(cat "$tmp/err")
measure "$tmp/big.log" gpsdecode -j
gpsd_ns=$best_ns
gpsd_rss=$rss_kb
measure "$tmp/small.log" "$decode"
small_rss=$rss_kb

printf '%-16s %14s %10s %12s\n' "decoder" "sentences/s" "seconds" "max RSS MiB"
printf '%-16s %14s %10s %12s\n' "tovrin-decode" "$(rate "$count" "$ours_ns")" "$(secs "$ours_ns")" "$(mib "$ours_rss")"
printf '%-16s %14s %10s %12s\n' "gpsdecode -j" "$(rate "$count" "$gpsd_ns")" "$(secs "$gpsd_ns")" "$(mib "$gpsd_rss")"
awk -v a="$gpsd_ns" -v b="$ours_ns" 'BEGIN { printf "throughput ratio tovrin-decode / gpsdecode: %.1fx\n", a / b }'
echo "tovrin-decode max RSS: $(mib "$small_rss") MiB for $small sentences, $(mib "$ours_rss") MiB for $count"
echo "$ours_summary"
