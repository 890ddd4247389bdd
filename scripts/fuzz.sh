#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang and libFuzzer) and runs each
# for SECONDS on its seed corpus (tests/fuzz/corpus/<target>/); prints the
# runs, the coverage and any finding per target. Exit 1 when a target found
# something.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]      (default: 60 s, every target)
# The seeds stay as they are; what a run adds, and any finding (the input that
# crashed, leaked or hung), is kept in out/fuzz/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))

targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

bash scripts/deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
# Only the targets and what they need, not the whole tree a second time.
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

# Qt keeps font caches for the life of the process: known, not ours.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export QT_QPA_PLATFORM=offscreen
found=0
printf '%-24s %10s %6s %7s %6s  %s\n' target runs cov feat corpus finding
for t in "${targets[@]}"; do
  exe=build-fuzz/bin/$t
  seeds=tests/fuzz/corpus/$t
  work=out/fuzz/$t
  if [ ! -x "$exe" ] || [ ! -d "$seeds" ]; then
    printf '%-24s %s\n' "$t" "no such target or no seeds ($exe, $seeds)"
    found=1
    continue
  fi
  rm -rf "$work"
  mkdir -p "$work/corpus"
  # A run that takes 10 s on one input counts as a hang.
  set +e
  "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$work/log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$work/log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  finding=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'slow-unit-*' \) | sort | tr '\n' ' ')
  if [ -z "$finding" ] && [ "$rc" -ne 0 ]; then finding="exit $rc, see $work/log"; fi
  [ -n "$finding" ] && found=1
  printf '%-24s %10s %6s %7s %6s  %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}" \
    "${finding:-none}"
done
echo "logs and new inputs: out/fuzz/<target>/"
exit "$found"
