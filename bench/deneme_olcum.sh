#!/usr/bin/env bash
# Page times in the running trial (scripts/calistir.sh), as an administrator
# waits for them: curl's time to the first byte, p50 / p95 / p99, for the
# dashboard, the server page, a site page (views one second apart, so the
# agent has a recent reading of the site) and the audit page viewed for
# longer than the layout's service count period. Reports only; never run by
# the tests.
#   DENEME_ADRES=http://127.0.0.1:<port> DENEME_OTURUM=<cookie> bash bench/deneme_olcum.sh [site id]
# Without DENEME_OTURUM, DENEME_CIKTI (the trial's output) gives the one-time
# password of its first sign-in.
set -euo pipefail
cd "$(dirname "$0")/.."
: "${DENEME_ADRES:?DENEME_ADRES gerekli}"
SITE=${1:-1}
if [ -z "${DENEME_OTURUM:-}" ]; then
  parola=$(sed -n 's/^  Parola: *\([^ ]*\) .*/\1/p' "${DENEME_CIKTI:?DENEME_OTURUM ya da DENEME_CIKTI gerekli}")
  DENEME_OTURUM=$(PANEL_ADRES=$DENEME_ADRES node tests/deneme/pano.mjs admin "$parola" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["cookie"])')
  echo "oturum: $DENEME_OTURUM"
fi

# times of n views of a path, pause seconds apart, in ms, one a line
olc() { # path n pause
  local i
  for ((i = 0; i < $2; i++)); do
    curl -sS -o /dev/null -w '%{time_starttransfer}\n' -b "panel_oturum=$DENEME_OTURUM" "$DENEME_ADRES$1"
    sleep "$3"
  done | awk '{ printf "%.2f\n", $1 * 1000 }'
}
ozet() { # name
  sort -n | awk -v ad="$1" '{ t[NR] = $1 } END {
    printf "%-28s n=%-4d p50 %7.1f ms  p95 %7.1f ms  p99 %7.1f ms  en çok %7.1f ms\n", ad, NR,
      t[int(NR * 0.50) + 1], t[int(NR * 0.95) + (NR * 0.95 == int(NR * 0.95) ? 0 : 1)],
      t[int(NR * 0.99) + (NR * 0.99 == int(NR * 0.99) ? 0 : 1)], t[NR] }'
}

olc / 40 0.2 | ozet "/"
olc /sunucu 40 0.2 | ozet "/sunucu"
olc "/siteler/$SITE" 30 1 | ozet "/siteler/$SITE"
# 300 views over about 60 s: three periods of the service count.
olc /kayitlar 300 0.2 | ozet "/kayitlar (60 sn)"
