#!/usr/bin/env bash
# The statistics benchmark and a general-purpose log analyser (goaccess) on
# the same generated plain log, in one run: lines per second and peak
# resident memory of each.
#   DERLEME                  build folder (default ./build)
#   NORVIK_ISTATISTIK_SATIR  lines (default 20,000,000)
set -euo pipefail
cd "$(dirname "$0")/.."
DERLEME=${DERLEME:-$PWD/build}
SATIR=${NORVIK_ISTATISTIK_SATIR:-20000000}
dizin=$(mktemp -d /tmp/istatistik-karsilastir-XXXXXX)
trap 'rm -rf "$dizin"' EXIT

NORVIK_ISTATISTIK_SATIR=$SATIR NORVIK_ISTATISTIK_DIZIN=$dizin \
  "$DERLEME/bench/istatistik_bench" --benchmark_counters_tabular=true

kayit=$(ls "$dizin"/duz/*.access.log)
if command -v goaccess >/dev/null; then
  # Single-threaded like the agent's call; CPU seconds make the figure per
  # core on a busy machine. The report goes to a scratch file.
  olcum=$(/usr/bin/time -f "%e %U %S %M" goaccess "$kayit" --no-global-config --log-format=COMBINED \
    -o "$dizin/rapor.json" 2>&1 >/dev/null | tail -1)
  read -r sure us ss rss <<<"$olcum"
  awk -v s="$sure" -v c="$(awk -v a="$us" -v b="$ss" 'BEGIN { print a + b }')" -v r="$rss" -v n="$SATIR" \
    'BEGIN { printf "goaccess: %d satir, duvar %.2f s, CPU %.2f s, %.0f satir/s (CPU), tepe RSS %.1f MB\n", n, s, c, n / c, r / 1024 }'
else
  echo "goaccess kurulu değil: karşılaştırma atlandı"
fi
