#!/usr/bin/env bash
# Throughput of the panel's pages with wrk on loopback, beside a minimal Beast
# server answering the same bytes: /giris, and /kayitlar with 1,000 audit rows
# and a signed-in session. Prints requests/s, p99 latency and the panel's
# resident memory under load. Not a test: nothing here passes or fails.
#   DERLEME=<build dir> bash bench/web_wrk.sh   (SURE=10s BAGLANTI=64 IPLIK=4)
set -euo pipefail
cd "$(dirname "$0")/.."
DERLEME=${DERLEME:-$PWD/build}
PANEL=${PANEL:-$DERLEME/cmd/panel/panel}
MINIMAL=$DERLEME/bench/web_minimal_bench
SURE=${SURE:-10s}
BAGLANTI=${BAGLANTI:-64}
IPLIK=${IPLIK:-4}
for p in "$PANEL" "$MINIMAL"; do [ -x "$p" ] || { echo "yok: $p (ninja panel web_minimal_bench)" >&2; exit 1; }; done
command -v wrk >/dev/null || { echo "wrk yok (apt-get install wrk)" >&2; exit 1; }

GECICI=$(mktemp -d)
PIDLER=()
temizle() {
  for p in "${PIDLER[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$GECICI"
}
trap temizle EXIT
bos_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
bekle() { for _ in $(seq 100); do curl -s -o /dev/null "http://$1/" && return 0; sleep 0.1; done; return 1; }

DB=$GECICI/panel.db
PP=$(bos_port)
PANEL_DB=$DB PANEL_LISTEN=127.0.0.1:$PP "$PANEL" 2>"$GECICI/panel.log" &
PANEL_PID=$!
PIDLER+=("$PANEL_PID")
bekle "127.0.0.1:$PP"

. bench/web_veri.sh
olcum_verisi "$DB"

curl -s -o "$GECICI/giris.html" "http://127.0.0.1:$PP/giris"
curl -s -o "$GECICI/kayitlar.html" -H "Cookie: panel_oturum=$TOKEN" "http://127.0.0.1:$PP/kayitlar"
# (the panel may write a row or two of its own at start)
grep -qE "Sayfa 1 / 2[01]<" "$GECICI/kayitlar.html" || { echo "kayıtlar sayfası beklenmedik" >&2; exit 1; }

olc() {  # name url [cookie] [pid for memory]
  local ad=$1 url=$2 cerez=${3:-} pid=${4:-} rss=0 betik=""
  if [ -n "$cerez" ]; then
    betik=$GECICI/cerez.lua
    printf 'wrk.headers["Cookie"] = "panel_oturum=%s"\n' "$cerez" >"$betik"
  fi
  if [ -n "$pid" ]; then
    ( m=0; while kill -0 "$pid" 2>/dev/null; do
        r=$(awk '/^VmRSS/ {print $2}' /proc/"$pid"/status 2>/dev/null || echo 0)
        [ "${r:-0}" -gt "$m" ] && m=$r && echo "$m" >"$GECICI/rss"
        sleep 0.2
      done ) &
    local izleyici=$!
  fi
  local cikti
  cikti=$(wrk -t"$IPLIK" -c"$BAGLANTI" -d"$SURE" --latency ${betik:+-s "$betik"} "$url")
  [ -n "$pid" ] && { kill "$izleyici" 2>/dev/null || true; wait "$izleyici" 2>/dev/null || true; rss=$(cat "$GECICI/rss" 2>/dev/null || echo 0); }
  local rps p99 hata
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$cikti")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$cikti")
  hata=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$cikti" | tr '\n' ' ')
  printf '%-22s %12s istek/s   p99 %-9s' "$ad" "$rps" "$p99"
  [ -n "$pid" ] && printf '   RSS en çok %d MB' $((rss / 1024))
  printf ' %s\n' "$hata"
}

yuk() { cut -d' ' -f1-3 /proc/loadavg; }
echo "wrk: $IPLIK iş parçacığı, $BAGLANTI bağlantı, $SURE; yük ortalaması $(yuk) ($(nproc) çekirdek)"
olc "panel /giris" "http://127.0.0.1:$PP/giris" "" "$PANEL_PID"
olc "panel /kayitlar" "http://127.0.0.1:$PP/kayitlar" "$TOKEN" "$PANEL_PID"
for sayfa in giris kayitlar; do
  MP=$(bos_port)
  "$MINIMAL" "127.0.0.1:$MP" "$GECICI/$sayfa.html" &
  MPID=$!
  PIDLER+=("$MPID")
  bekle "127.0.0.1:$MP"
  olc "minimal ($sayfa bayt)" "http://127.0.0.1:$MP/" "" ""
  kill "$MPID"; wait "$MPID" 2>/dev/null || true
done
echo "yük ortalaması sonda: $(yuk)"
