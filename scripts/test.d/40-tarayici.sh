#!/usr/bin/env bash
# Browser tests: the built panel on a free loopback port with a temporary
# database, users made with the real `panel kullanici-ekle` through a pseudo
# terminal, and tests/tarayici/*.test.mjs run by node --test against it
# (Debian's chromium driven by playwright-core; no browser is downloaded).
set -euo pipefail
cd "$(dirname "$0")/../.."
KOK=$PWD
DERLEME=${DERLEME:-$KOK/build}
PANEL=$DERLEME/cmd/panel/panel
[ -x "$PANEL" ] || { echo "panel programı yok: $PANEL" >&2; exit 1; }
[ -d node_modules/playwright-core ] || { echo "node_modules eksik: scripts/bagimliliklar.sh" >&2; exit 1; }

GECICI=$(mktemp -d)
PANEL_PID=""
temizle() {
  if [ -n "$PANEL_PID" ] && kill -0 "$PANEL_PID" 2>/dev/null; then
    kill "$PANEL_PID" 2>/dev/null || true
    wait "$PANEL_PID" 2>/dev/null || true
  fi
  rm -rf "$GECICI"
}
trap temizle EXIT

bos_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

kullanici_ekle() {
  PANEL_DB="$GECICI/panel.db" python3 scripts/pty-parola.py "$2" "$PANEL" kullanici-ekle "$1" >/dev/null
}

export PANEL_KULLANICI=yonetici PANEL_PAROLA=tarayici-parola-1
export PANEL_KULLANICI2=denetci PANEL_PAROLA2=tarayici-parola-2
export PANEL_KULLANICI3=arayuz PANEL_PAROLA3=tarayici-parola-3
kullanici_ekle "$PANEL_KULLANICI" "$PANEL_PAROLA"
kullanici_ekle "$PANEL_KULLANICI2" "$PANEL_PAROLA2"
kullanici_ekle "$PANEL_KULLANICI3" "$PANEL_PAROLA3"

PORT=$(bos_port)
# Each test speaks from its own address through the proxy header, so the
# failed-attempt limiter of one test does not block another.
# A documentation address for the blocklist card, and a resolver port with
# nothing behind it: every lookup fails at once.
PANEL_DB="$GECICI/panel.db" PANEL_LISTEN="127.0.0.1:$PORT" PANEL_TRUST_PROXY=1 \
  PANEL_SUNUCU_IP=192.0.2.10 PANEL_DNSBL_COZUCU="127.0.0.1:$(bos_port)" \
  "$PANEL" >"$GECICI/panel.log" 2>&1 &
PANEL_PID=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/giris" 2>/dev/null && break
  kill -0 "$PANEL_PID" 2>/dev/null || { cat "$GECICI/panel.log" >&2; exit 1; }
  sleep 0.1
done

export PANEL_ADRES="http://127.0.0.1:$PORT" PANEL_PROGRAM="$PANEL"
durum=0
node --test tests/tarayici/ || durum=$?
if [ "$durum" -ne 0 ]; then
  echo "--- panel günlüğü" >&2
  cat "$GECICI/panel.log" >&2
fi
exit "$durum"
