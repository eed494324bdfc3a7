#!/usr/bin/env bash
# Instructions per request of /giris and /kayitlar (1,000 audit rows, a
# signed-in session), counted by callgrind over the whole panel process: a
# measure the machine's load does not move, beside bench/web_wrk.sh's
# wall-clock figures. Counting starts after a warm-up and covers N keep-alive
# requests per page, one connection. Not a test: nothing here passes or fails.
#   DERLEME=<build dir> bash bench/web_callgrind.sh   (ISTEK=300)
set -euo pipefail
cd "$(dirname "$0")/.."
DERLEME=${DERLEME:-$PWD/build}
PANEL=${PANEL:-$DERLEME/cmd/panel/panel}
ISTEK=${ISTEK:-300}
[ -x "$PANEL" ] || { echo "yok: $PANEL (ninja panel)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind yok" >&2; exit 1; }

GECICI=$(mktemp -d)
PANEL_PID=""
temizle() {
  [ -n "$PANEL_PID" ] && { kill "$PANEL_PID" 2>/dev/null || true; wait "$PANEL_PID" 2>/dev/null || true; }
  [ -n "${TUT:-}" ] && echo "$GECICI" || rm -rf "$GECICI"
}
trap temizle EXIT
PP=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
DB=$GECICI/panel.db
PANEL_DB=$DB PANEL_LISTEN=127.0.0.1:$PP valgrind --tool=callgrind --instr-atstart=no \
  --callgrind-out-file="$GECICI/cg.%p" "$PANEL" 2>"$GECICI/panel.log" &
PANEL_PID=$!
for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$PP/giris" && break; sleep 0.1; done

. bench/web_veri.sh
olcum_verisi "$DB"

# n keep-alive GETs of one path on one connection; fails on any answer but 200.
istekler() {  # path n
  python3 - "$PP" "$1" "$2" "$TOKEN" <<'PY'
import http.client, sys
port, yol, n, token = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
# The sign-in page sends a signed-in browser on: it is asked without the cookie.
basliklar = {} if yol == "/giris" else {"Cookie": "panel_oturum=" + token}
for _ in range(n):
    c.request("GET", yol, headers=basliklar)
    r = c.getresponse()
    r.read()
    if r.status != 200:
        sys.exit("%s: %d" % (yol, r.status))
PY
}

toplam() {  # the Ir total of the last dump
  local f
  f=$(ls -t "$GECICI"/cg.* | head -1)
  awk '/^(summary|totals):/ {print $2; exit}' "$f"
}

for yol in /giris /kayitlar; do
  istekler "$yol" 30
  callgrind_control -z "$PANEL_PID" >/dev/null 2>&1
  callgrind_control -i on "$PANEL_PID" >/dev/null 2>&1
  istekler "$yol" "$ISTEK"
  callgrind_control -d "${yol#/}" "$PANEL_PID" >/dev/null 2>&1
  callgrind_control -i off "$PANEL_PID" >/dev/null 2>&1
  sleep 0.5
  ir=$(toplam)
  printf '%-10s %12d komut/istek (%d istek)\n' "$yol" $((ir / ISTEK)) "$ISTEK"
done
