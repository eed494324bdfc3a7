#!/usr/bin/env bash
# The trial inside the sandbox (started by scripts/calistir.sh): the agent, the
# panel and a first administrator with a one-time password.
set -euo pipefail
: "${KUM:?yalnız kum.sh içinde çalışır}"
PANEL_BIN=$DERLEME/cmd/panel/panel
AJAN_BIN=$DERLEME/cmd/ajan/ajan
VERI=/var/lib/norvik-panel
SOKET=/run/norvik-ajan/ajan.sock

# The programs go where an installed server has them; the sandbox's /opt is
# an overlay, so the host's stays untouched.
PROG=/opt/norvik-panel
install -d -m 755 "$PROG"
install -m 755 "$PANEL_BIN" "$PROG/panel"
install -m 755 "$AJAN_BIN" "$PROG/ajan"
install -d -m 700 -o norvik-panel -g norvik-panel "$VERI"

# The screenshot browser of an installed server: here a wrapper around
# Debian's chromium, in the same overlaid /opt.
install -d -m 755 /opt/chrome-headless-shell
printf '#!/bin/sh\nexec /usr/bin/chromium --headless "$@"\n' >/opt/chrome-headless-shell/chrome-headless-shell
chmod 755 /opt/chrome-headless-shell/chrome-headless-shell

pidler=()
bitir() {
  for p in "${pidler[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap bitir EXIT
trap 'exit 0' INT TERM

# Names that reach this server for certificates: the sandbox's own /etc/hosts
# (the agent checks each name over HTTP before it runs certbot).
DENEME_ADLARI="example.test www.example.test shop.example.test blog.example.test deneme.test www.deneme.test"
printf '127.0.0.1 %s\n' "$DENEME_ADLARI" >>/etc/hosts

AJAN_SOCKET=$SOKET AJAN_PANEL_USER=norvik-panel $PROG/ajan 2>>"$KUM_KOK/ajan.log" &
pidler+=($!)

parola=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | cut -c1-16)
python3 "$KUM_KAYNAK/scripts/pty-parola.py" "$parola" runuser -u norvik-panel -- \
  env PANEL_DB=$VERI/panel.db "$PROG/panel" kullanici-ekle admin >/dev/null

runuser -u norvik-panel -- env PANEL_DB=$VERI/panel.db PANEL_LISTEN=127.0.0.1:47380 \
  PANEL_AJAN_SOCKET=$SOKET SHELL=/bin/bash PANEL_SFTP_HOST=127.0.0.1 PANEL_SFTP_PORT="$KUM_SSH_PORT" \
  $PROG/panel serve 2>>"$KUM_KOK/panel.log" &
pidler+=($!)

cat <<MSG

  NORVIKANT Panel deneme kurulumu hazır.

  Adres:      http://127.0.0.1:47380/giris
  Kullanıcı:  admin
  Parola:     $parola   (tek seferlik; ilk girişte 2FA kurulumu istenir)

  Sitelerin HTTP portu: $KUM_HTTP_PORT
    (ör. curl -H 'Host: example.test' http://127.0.0.1:$KUM_HTTP_PORT/)
  Sitelerin HTTPS portu: $KUM_HTTPS_PORT
  SSL: "SSL al" sertifikayı kutudaki yerel deneme ACME sunucusundan (pebble)
    alır; bu deneme sertifikalarına tarayıcılar güvenmez. Sertifika alabilen adlar:
    $DENEME_ADLARI
    (ör. curl -k --resolve example.test:$KUM_HTTPS_PORT:127.0.0.1 https://example.test:$KUM_HTTPS_PORT/;
    deneme kökü kutunun içinde: $KUM_PEBBLE/kok.pem)
  SFTP: site sayfasında "SFTP'yi aç"; sunucu 127.0.0.1, port $KUM_SSH_PORT
    (ör. sftp -P $KUM_SSH_PORT site1@127.0.0.1). Cron görevleri kutudaki cron ile çalışır.
  Günlükler: $KUM_KOK/ajan.log, $KUM_KOK/panel.log

  Durdurmak için Ctrl-C.

MSG
wait
