#!/usr/bin/env bash
# Sites end to end: inside the sandbox (real nginx, PHP-FPM, MariaDB, sshd, cron), the real
# agent on its socket and the panel as the panel user; a real browser signs
# in, turns a site into a Node.js application and back
# (tests/tarayici/uygulama.test.mjs), works a site's files in the file manager
# (tests/tarayici/dosya.test.mjs), adds, opens and deletes a site
# (tests/tarayici/siteler*.test.mjs) and uses the browser terminal; then the
# terminal's and the start-up sync's own sandbox tests run against panels of
# their own, and the health report card's runs and probes against the real
# sites (tests/web/kum); last, a site's services: databases, SFTP, cron,
# PHP, limits, subdomains, suspension (tests/tarayici/hizmetler.test.mjs);
# then statistics from real nginx logs and a real screenshot from the site
# page (tests/tarayici/icgoru.test.mjs); then the health report card as a new
# user uses it (tests/tarayici/saglik.test.mjs).
# Called without arguments it enters the sandbox; with `ic` it is the part
# that runs inside.
set -euo pipefail
cd "$(dirname "$0")/../.."
KOK=$PWD
DERLEME=${DERLEME:-$KOK/build}
export DERLEME

if [ "${1:-}" != ic ]; then
  for p in "$DERLEME/cmd/panel/panel" "$DERLEME/cmd/ajan/ajan"; do
    [ -x "$p" ] || { echo "program yok: $p" >&2; exit 1; }
  done
  [ -d node_modules/playwright-core ] || { echo "node_modules eksik: scripts/bagimliliklar.sh" >&2; exit 1; }
  # SITELER_KUM_SECENEKLERI: more sandbox services, for stages that reuse this one.
  # shellcheck disable=SC2086
  exec bash scripts/kum/kum.sh --nginx --php --mariadb --sshd --cron ${SITELER_KUM_SECENEKLERI:-} -- bash "$0" ic
fi

: "${KUM:?yalnız kum.sh içinde çalışır}"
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

# The programs go where the panel user may run them, as an installed server has them.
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

# Run as the panel user, so the database stays its own.
kullanici_ekle() {
  python3 scripts/pty-parola.py "$2" runuser -u norvik-panel -- env PANEL_DB=$VERI/panel.db \
    /opt/norvik-panel/panel kullanici-ekle "$1" >/dev/null
}
export PANEL_KULLANICI=yonetici PANEL_PAROLA=siteler-parola-1
kullanici_ekle "$PANEL_KULLANICI" "$PANEL_PAROLA"
# The file manager's test signs in as a user of its own too.
export DOSYA_KULLANICI=dosyaci DOSYA_PAROLA=dosya-parola-1
kullanici_ekle "$DOSYA_KULLANICI" "$DOSYA_PAROLA"
# The applications page's test signs in as a user of its own.
export UYGULAMA_KULLANICI=uygulamaci UYGULAMA_PAROLA=uygulama-parola-1
kullanici_ekle "$UYGULAMA_KULLANICI" "$UYGULAMA_PAROLA"
# So does the services test.
kullanici_ekle hizmetci hizmet-parola-1
# And the statistics and screenshots test.
kullanici_ekle icgorucu icgoru-parola-1
# And the health report card's test.
kullanici_ekle karneci karne-parola-1
# And the backups test.
export YEDEK_KULLANICI=yedekci YEDEK_PAROLA=yedek-parola-1
kullanici_ekle "$YEDEK_KULLANICI" "$YEDEK_PAROLA"
# And the time machine's.
export ZAMAN_KULLANICI=zamanci ZAMAN_PAROLA=zaman-parola-1
kullanici_ekle "$ZAMAN_KULLANICI" "$ZAMAN_PAROLA"

# A site of another account, straight into the database: the pages must not show it.
python3 - <<'PY'
import sqlite3
c = sqlite3.connect("/var/lib/norvik-panel/panel.db")
c.execute("INSERT INTO accounts (id, name) VALUES (2, 'baska')")
c.execute("INSERT INTO sites (account_id, domain, status, php_version) VALUES (2, 'baska-hesap.test', 'aktif', '8.2')")
c.commit()
PY
export BASKA_SITE_ID=$(python3 -c 'import sqlite3; print(sqlite3.connect("/var/lib/norvik-panel/panel.db").execute("SELECT id FROM sites WHERE domain = ?", ("baska-hesap.test",)).fetchone()[0])')

# SITELER_HAZIRLIK: a script of a stage that reuses this one, sourced before the
# panel starts; it may set SITELER_PANEL_ORTAM (more VAR=value for the panel).
if [ -n "${SITELER_HAZIRLIK:-}" ]; then
  # shellcheck disable=SC1090
  source "$SITELER_HAZIRLIK"
fi

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# SHELL as the installed settings give it: the user's own nologin would only
# refuse the browser terminal.
# shellcheck disable=SC2086
runuser -u norvik-panel -- env PANEL_DB=$VERI/panel.db PANEL_LISTEN=127.0.0.1:$PORT PANEL_TRUST_PROXY=127.0.0.1 \
  PANEL_AJAN_SOCKET=$SOKET SHELL=/bin/bash PANEL_SFTP_HOST=127.0.0.1 PANEL_SFTP_PORT="$KUM_SSH_PORT" \
  ${SITELER_PANEL_ORTAM:-} /opt/norvik-panel/panel serve >"$GECICI/panel.log" 2>&1 &
pidler+=($!)
PANEL_PID=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/giris" 2>/dev/null && break
  kill -0 "$PANEL_PID" 2>/dev/null || { cat "$GECICI/panel.log" >&2; exit 1; }
  sleep 0.1
done

export PANEL_ADRES="http://127.0.0.1:$PORT" AJAN_PID PANEL_DB=$VERI/panel.db SITELER_KUM=1
export PANEL_PID PANEL_GUNLUK=$GECICI/panel.log
durum=0
# SITELER_TESTLERI: the browser tests to run instead of the sites stage's own.
if [ -n "${SITELER_TESTLERI:-}" ]; then
  # shellcheck disable=SC2086
  node --test $SITELER_TESTLERI || durum=$?
else
  # The applications test needs the agent, which the sites tests stop at their end.
  node --test tests/tarayici/uygulama.test.mjs || durum=$?
  node --test tests/tarayici/dosya.test.mjs || durum=$?
  node --test tests/tarayici/yedek.test.mjs || durum=$?
  node --test tests/tarayici/zaman.test.mjs || durum=$?
  node --test tests/tarayici/siteler*.test.mjs tests/tarayici/terminal.test.mjs || durum=$?
  # The terminal and the start-up sync against real panels of their own, the
  # same agent: a GoogleTest program (tests/web/kum).
  if [ "$durum" -eq 0 ] && [ -x "$DERLEME/tests/web/web_kum_test" ]; then
    ajan_baslat  # the sites tests stop it on purpose
    WEB_KUM_AJAN_GUNLUK=$GECICI/ajan.log WEB_KUM_PANEL=/opt/norvik-panel/panel \
      "$DERLEME/tests/web/web_kum_test" --gtest_color=no || durum=$?
  fi
  if [ "$durum" -eq 0 ]; then
    ajan_baslat
    echo "-- site hizmetleri"
    PANEL_KULLANICI=hizmetci PANEL_PAROLA=hizmet-parola-1 AJAN_LOG="$GECICI/ajan.log" PANEL_LOG="$GECICI/panel.log" \
      node --test tests/tarayici/hizmetler.test.mjs || durum=$?
  fi
  if [ "$durum" -eq 0 ]; then
    ajan_baslat
    echo "-- istatistik ve ekran görüntüsü"
    PANEL_KULLANICI=icgorucu PANEL_PAROLA=icgoru-parola-1 node --test tests/tarayici/icgoru.test.mjs || durum=$?
  fi
  if [ "$durum" -eq 0 ]; then
    ajan_baslat
    echo "-- sağlık karnesi"
    PANEL_KULLANICI=karneci PANEL_PAROLA=karne-parola-1 node --test tests/tarayici/saglik.test.mjs || durum=$?
  fi
fi
if [ "$durum" -ne 0 ]; then
  echo "--- ajan günlüğü" >&2
  tail -n 100 "$GECICI/ajan.log" >&2
  echo "--- panel günlüğü" >&2
  tail -n 100 "$GECICI/panel.log" >&2
fi
exit "$durum"
