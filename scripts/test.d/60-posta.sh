#!/usr/bin/env bash
# Mail stage: the agent's mail commands against real Postfix, Dovecot, Rspamd
# and Redis, started once inside the sandbox (kum.sh --posta) for the whole
# mail test program; nginx, PHP-FPM and MariaDB are there for the sites the
# mail belongs to, pebble for the mail certificates. Afterwards no mail server may be left running on the host.
# In the same sandbox, after that program, the mail pages end to end: the
# real agent on its socket, the panel as the panel user, and a real browser
# (tests/tarayici/posta.test.mjs) making mailboxes, forwards and auto-replies
# that are then tried over SMTP and IMAP, and the mail DNS page against a
# dnsmasq as the public resolver and the Cloudflare stand-in; then the
# outgoing-mail page (tests/tarayici/gonderim.test.mjs), which starts panels
# of its own.
# Called without arguments it enters the sandbox; with `ic` it is the part
# that runs inside.
set -euo pipefail
cd "$(dirname "$0")/../.."
DERLEME=${DERLEME:-$PWD/build}
export DERLEME
PROGRAM=$DERLEME/tests/ajan/posta_kum/ajan_posta_kum_test
[ -x "$PROGRAM" ] || { echo "program yok: $PROGRAM" >&2; exit 1; }

if [ "${1:-}" = ic ]; then
  : "${KUM:?yalnız kum.sh içinde çalışır}"
  "$PROGRAM" --gtest_color=no
  for p in "$DERLEME/cmd/panel/panel" "$DERLEME/cmd/ajan/ajan"; do
    [ -x "$p" ] || { echo "program yok: $p" >&2; exit 1; }
  done
  [ -d node_modules/playwright-core ] || { echo "node_modules eksik: scripts/bagimliliklar.sh" >&2; exit 1; }
  echo "-- posta sayfaları"
  SOKET=/run/norvik-ajan/ajan.sock
  VERI=/var/lib/norvik-panel
  GECICI=$(mktemp -d)
  pidler=()
  temizle() {
    for p in "${pidler[@]}"; do
      if kill -0 "$p" 2>/dev/null; then
        kill -TERM "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
      fi
    done
    rm -rf "$GECICI"
  }
  trap temizle EXIT
  # A server fresh for the panel: the program above leaves its own mailboxes
  # (and what their filters remember) under the same domains.
  rm -rf /var/mail/vhosts/a.test /var/mail/vhosts/b.test
  install -d -m 755 /opt/norvik-panel
  install -m 755 "$DERLEME/cmd/panel/panel" /opt/norvik-panel/panel
  install -m 755 "$DERLEME/cmd/ajan/ajan" /opt/norvik-panel/ajan
  install -d -m 700 -o norvik-panel -g norvik-panel "$VERI"
  ajan_baslat() {
    if [ -n "${AJAN_PID:-}" ] && kill -0 "$AJAN_PID" 2>/dev/null; then return; fi
    rm -f "$SOKET"
    AJAN_SOCKET=$SOKET AJAN_PANEL_USER=norvik-panel /opt/norvik-panel/ajan >>"$GECICI/ajan.log" 2>&1 &
    AJAN_PID=$!
    pidler+=("$AJAN_PID")
    for _ in $(seq 100); do
      [ -S "$SOKET" ] && break
      kill -0 "$AJAN_PID" 2>/dev/null || { cat "$GECICI/ajan.log" >&2; exit 1; }
      sleep 0.1
    done
  }
  ajan_baslat
  export PANEL_KULLANICI=postaci PANEL_PAROLA=posta-parola-1
  python3 scripts/pty-parola.py "$PANEL_PAROLA" runuser -u norvik-panel -- env PANEL_DB=$VERI/panel.db \
    /opt/norvik-panel/panel kullanici-ekle "$PANEL_KULLANICI" >/dev/null
  # Two sites of the user's account and one of another account, straight into
  # the database: the mail stack needs no site folders.
  runuser -u norvik-panel -- python3 - <<'PY'
import sqlite3
c = sqlite3.connect("/var/lib/norvik-panel/panel.db")
c.execute("INSERT INTO accounts (id, name) VALUES (2, 'baska')")
for hesap, d in ((1, "a.test"), (1, "b.test"), (2, "baska.test")):
    c.execute("INSERT INTO sites (account_id, domain, status, php_version) VALUES (?, ?, 'aktif', '8.2')", (hesap, d))
c.commit()
PY
  # The Cloudflare stand-in under the API's own name over verified HTTPS (as
  # the DNS stage has it); the public resolver is a dnsmasq the browser test
  # starts on POSTA_DNS_PORT once it knows the domain's DKIM key.
  # shellcheck disable=SC1091
  source tests/cloudflare/kum-hazirlik.sh
  POSTA_DNS_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  export POSTA_DNS_PORT
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # shellcheck disable=SC2086
  runuser -u norvik-panel -- env PANEL_DB=$VERI/panel.db PANEL_LISTEN=127.0.0.1:$PORT PANEL_TRUST_PROXY=127.0.0.1 \
    PANEL_AJAN_SOCKET=$SOKET PANEL_POSTA_SUNUCU=posta.kum.test PANEL_POSTA_IMAP="$KUM_IMAPS_PORT" \
    PANEL_POSTA_SMTP="$KUM_SMTPS_PORT" PANEL_GENEL_COZUCU=127.0.0.1:$POSTA_DNS_PORT $SITELER_PANEL_ORTAM \
    /opt/norvik-panel/panel serve >"$GECICI/panel.log" 2>&1 &
  PANEL_PID=$!
  pidler+=("$PANEL_PID")
  for _ in $(seq 100); do
    curl -fsS -o /dev/null "http://127.0.0.1:$PORT/giris" 2>/dev/null && break
    kill -0 "$PANEL_PID" 2>/dev/null || { cat "$GECICI/panel.log" >&2; exit 1; }
    sleep 0.1
  done
  export PANEL_ADRES="http://127.0.0.1:$PORT" PANEL_DB=$VERI/panel.db POSTA_KUM=1 AJAN_PID
  export PANEL_GUNLUK=$GECICI/panel.log AJAN_GUNLUK=$GECICI/ajan.log
  durum=0
  node --test tests/tarayici/posta.test.mjs || durum=$?
  # The outgoing-mail page needs other start-up settings: this panel goes, the
  # agent (which the test above stops on purpose) runs again. Its own user
  # signs in for the first time.
  kill -TERM "$PANEL_PID" 2>/dev/null || true
  wait "$PANEL_PID" 2>/dev/null || true
  ajan_baslat
  echo "-- giden posta sayfası"
  python3 scripts/pty-parola.py gonderim-parola-1 runuser -u norvik-panel -- env PANEL_DB=$VERI/panel.db \
    /opt/norvik-panel/panel kullanici-ekle gonderici >/dev/null
  PANEL_KULLANICI=gonderici PANEL_PAROLA=gonderim-parola-1 node --test tests/tarayici/gonderim.test.mjs || durum=$?
  if [ "$durum" -ne 0 ]; then
    echo "--- ajan günlüğü" >&2
    tail -n 60 "$GECICI/ajan.log" >&2
    echo "--- panel günlüğü" >&2
    tail -n 60 "$GECICI/panel.log" >&2
  fi
  exit "$durum"
fi

# Mail servers in the host's own PID namespace (other sandboxes have their own).
surecler() {
  local ns p
  ns=$(readlink /proc/self/ns/pid)
  for p in $( { pgrep -x master; pgrep -x dovecot; pgrep -x rspamd; pgrep -x redis-server; } || true); do
    # An `if`, so a last process of another namespace is not the loop's failure.
    if [ "$(readlink "/proc/$p/ns/pid" 2>/dev/null)" = "$ns" ]; then echo "$p"; fi
  done | sort
}
once=$(surecler)

# Rspamd compiles its expressions once; the build folder keeps them for later runs.
export KUM_RSPAMD_ONBELLEK=$DERLEME/kum-rspamd
bash scripts/kum/kum.sh --nginx --php --mariadb --pebble --posta -- bash "$0" ic

kalan=$(comm -13 <(printf '%s\n' "$once") <(surecler))
if [ -n "$kalan" ]; then
  echo "posta: kutudan süreç kaldı:" >&2
  ps -o pid,args -p "$(echo $kalan | tr ' ' ,)" >&2 || true
  exit 1
fi
echo "posta: tamam"
