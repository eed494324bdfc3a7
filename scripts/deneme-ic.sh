#!/usr/bin/env bash
# The trial inside the sandbox (started by scripts/calistir.sh): the programs,
# their settings files and units laid down as the installer leaves them on a
# server, the agent and the panel started as those units by the sandbox's
# service manager (which restarts them as the units say), a first
# administrator with a one-time password, and a watcher that reports every
# end of either program that nobody asked for.
set -euo pipefail
: "${KUM:?yalnız kum.sh içinde çalışır}"
: "${DENEME_DIZIN:?calistir.sh verir}"
PANEL_BIN=$DERLEME/cmd/panel/panel
AJAN_BIN=$DERLEME/cmd/ajan/ajan
PROG=/opt/norvik-panel
VERI=/var/lib/norvik-panel
AYAR=/etc/norvik-panel
SOKET=/run/norvik-ajan/ajan.sock
PANEL_PORT=${DENEME_PANEL_PORT:-47380}
ADRES=http://127.0.0.1:$PANEL_PORT
BIRIMLER=(norvik-ajan.service norvik-panel.service)

dur() {
  echo "deneme: $*" >&2
  exit 1
}

# The programs go where an installed server has them; the sandbox's /opt is
# an overlay, so the host's stays untouched.
install -d -m 755 "$PROG"
install -m 755 "$PANEL_BIN" "$PROG/panel"
install -m 755 "$AJAN_BIN" "$PROG/ajan"
"$PROG/ajan" surum >"$PROG/SURUM"
install -d -m 700 -o norvik-panel -g norvik-panel "$VERI"

# The screenshot browser of an installed server: here a wrapper around
# Debian's chromium, in the same overlaid /opt.
install -d -m 755 /opt/chrome-headless-shell
printf '#!/bin/sh\nexec /usr/bin/chromium --headless "$@"\n' >/opt/chrome-headless-shell/chrome-headless-shell
chmod 755 /opt/chrome-headless-shell/chrome-headless-shell

# Names that reach this server for certificates: the sandbox's own /etc/hosts
# (the agent checks each name over HTTP before it runs certbot).
DENEME_ADLARI="example.test www.example.test shop.example.test blog.example.test deneme.test www.deneme.test"
printf '127.0.0.1 %s\n' "$DENEME_ADLARI" >>/etc/hosts

# The stand-ins for systemd's tools are in /usr/local/sbin, where a unit's PATH
# finds them (the sandbox set them up), as the agent and the panel find
# systemd's own on a server.

# What the installer writes: the settings files, the console command and the
# two units. The sandbox's values: the panel's port, SFTP and mail on this
# machine's loopback, and 127.0.0.1 as the server's address (the DNS and mail
# pages show it in the records they suggest).
install -d -m 755 "$AYAR"
{
  echo "PANEL_LISTEN=127.0.0.1:$PANEL_PORT"
  echo "PANEL_DB=$VERI/panel.db"
  echo "PANEL_AJAN_SOCKET=$SOKET"
  echo "SHELL=/bin/bash"
  echo "PANEL_SUNUCU_IP=127.0.0.1"
  echo "PANEL_SFTP_HOST=127.0.0.1"
  echo "PANEL_SFTP_PORT=$KUM_SSH_PORT"
  if [ -n "${KUM_SMTP_PORT:-}" ]; then
    echo "PANEL_POSTA_SUNUCU=127.0.0.1"
    echo "PANEL_POSTA_IMAP=$KUM_IMAPS_PORT"
    [ -n "${KUM_POP3S_PORT:-}" ] && echo "PANEL_POSTA_POP3=$KUM_POP3S_PORT"
    echo "PANEL_POSTA_SMTP=$KUM_SMTPS_PORT"
    echo "PANEL_POSTA_GONDERIM=$KUM_SMTP_PORT"
  fi
} >"$AYAR/panel.env"
chmod 640 "$AYAR/panel.env"
chgrp norvik-panel "$AYAR/panel.env"
# The agent's own settings. Only in the sandbox: certbot must trust the local
# test ACME server's listener.
{
  echo "AJAN_SOCKET=$SOKET"
  echo "AJAN_PANEL_USER=norvik-panel"
  [ -n "${REQUESTS_CA_BUNDLE:-}" ] && echo "REQUESTS_CA_BUNDLE=$REQUESTS_CA_BUNDLE"
} >"$AYAR/ajan.env"
chmod 600 "$AYAR/ajan.env"
cat >/usr/local/sbin/norvik-panel <<'EOF'
#!/bin/sh
# Panel maintenance commands (kullanici-ekle, parola-sifirla, 2fa-sifirla,
# db-yedek) as the panel's user, on the installed database.
set -e
set -a
. /etc/norvik-panel/panel.env
set +a
exec runuser -u norvik-panel -- env PANEL_DB="$PANEL_DB" /opt/norvik-panel/panel "$@"
EOF
chmod 755 /usr/local/sbin/norvik-panel

install -d -m 755 /etc/systemd/system

# Backups as the installer sets them up: the restic settings (root only), the
# repository's password in its own file, a local repository, and the unit
# and timer the agent starts and asks about. The repository lives on the
# host in the trial's folder (gone at the next start, like the sites).
YEDEK_DEPO=$DENEME_DIZIN/yedek-deposu
YEDEK_SAATI=03:30
install -d -m 700 /etc/norvik-yedek
(umask 077 && head -c 24 /dev/urandom | base64 >/etc/norvik-yedek/parola)
cat >/etc/norvik-yedek/restic.env <<EOF
RESTIC_REPOSITORY=$YEDEK_DEPO
RESTIC_PASSWORD_FILE=/etc/norvik-yedek/parola
EOF
chmod 600 /etc/norvik-yedek/restic.env
install -d -m 700 /var/cache/restic
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root RESTIC_CACHE_DIR=/var/cache/restic \
  RESTIC_REPOSITORY="$YEDEK_DEPO" RESTIC_PASSWORD_FILE=/etc/norvik-yedek/parola \
  restic init >/dev/null 2>&1 || dur "yedek deposu açılamadı: $YEDEK_DEPO"
cat >/etc/systemd/system/norvik-yedek.service <<EOF
[Unit]
Description=NORVIKANT Panel yedekleme

[Service]
Type=oneshot
ExecStart=$PROG/ajan yedek-al
EOF
cat >/etc/systemd/system/norvik-yedek.timer <<EOF
[Unit]
Description=NORVIKANT Panel gece yedeklemesi

[Timer]
OnCalendar=*-*-* $YEDEK_SAATI:00
Persistent=true

[Install]
WantedBy=timers.target
EOF

cat >/etc/systemd/system/norvik-ajan.service <<EOF
[Unit]
Description=NORVIKANT Panel ajanı
After=network.target

[Service]
Type=simple
EnvironmentFile=-$AYAR/ajan.env
ExecStart=$PROG/ajan
Restart=always
RestartSec=2s

[Install]
WantedBy=multi-user.target
EOF
cat >/etc/systemd/system/norvik-panel.service <<EOF
[Unit]
Description=NORVIKANT Panel
After=network.target norvik-ajan.service
Wants=norvik-ajan.service

[Service]
Type=simple
User=norvik-panel
Group=norvik-panel
EnvironmentFile=$AYAR/panel.env
WorkingDirectory=$VERI
ExecStart=$PROG/panel serve
Restart=always
RestartSec=2s

[Install]
WantedBy=multi-user.target
EOF

# The two units' journals are files of the host (in the build folder), so
# that they can be read from outside the sandbox; journalctl -u reads them
# inside as well.
GUNLUK=$DENEME_DIZIN/gunluk
for u in "${BIRIMLER[@]}"; do
  : >"$GUNLUK/$u.log"
  ln -sfn "$GUNLUK/$u.log" "$KUM_SYSTEMD/gunluk/$u.log"
done

gunluk_goster() {
  local u
  for u in "${BIRIMLER[@]}"; do
    echo "--- journalctl -u $u" >&2
    tail -n 30 "$GUNLUK/$u.log" >&2 || true
  done
}

systemctl daemon-reload
# The sandbox's service manager runs no timers: the backups page still shows
# the nightly run's time, which it asks of the timer.
systemctl enable --now norvik-yedek.timer
sonraki=$(date -d "today $YEDEK_SAATI" +%s)
((sonraki > $(date +%s))) || sonraki=$(date -d "tomorrow $YEDEK_SAATI" +%s)
TZ=UTC printf '%(%a %Y-%m-%d %H:%M:%S UTC)T\n' "$sonraki" >"$KUM_SYSTEMD/durum/norvik-yedek.timer/sonraki"
systemctl enable --now norvik-ajan.service || { gunluk_goster; dur "norvik-ajan başlatılamadı"; }
for ((i = 0; i < 200; i++)); do
  [ -S "$SOKET" ] && break
  sleep 0.05
done
[ -S "$SOKET" ] || { gunluk_goster; dur "ajan soketi açılmadı: $SOKET"; }

parola=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | cut -c1-16)
python3 "$KUM_KAYNAK/scripts/pty-parola.py" "$parola" /usr/local/sbin/norvik-panel kullanici-ekle admin >/dev/null

systemctl enable --now norvik-panel.service || { gunluk_goster; dur "norvik-panel başlatılamadı"; }
for ((i = 0; i < 300; i++)); do
  curl -fsS -o /dev/null --max-time 2 "$ADRES/giris" 2>/dev/null && break
  sleep 0.1
done
curl -fsS -o /dev/null --max-time 2 "$ADRES/giris" || { gunluk_goster; dur "panel cevap vermiyor: $ADRES/giris"; }

# A copy of the sandbox's test CAs on the host, for the clients there.
if [ -n "${KUM_POSTA_CA:-}" ]; then cp "$KUM_POSTA_CA" "$DENEME_DIZIN/posta-ca.pem"; fi
if [ -n "${KUM_PEBBLE:-}" ] && [ -f "$KUM_PEBBLE/kok.pem" ]; then cp "$KUM_PEBBLE/kok.pem" "$DENEME_DIZIN/pebble-kok.pem"; fi

posta_metni=""
if [ -n "${KUM_SMTP_PORT:-}" ]; then
  posta_metni="
  E-posta: kutular E-posta sayfasında açılır; sunucu 127.0.0.1.
    Gelen posta (SMTP): port $KUM_SMTP_PORT
      (ör. curl smtp://127.0.0.1:$KUM_SMTP_PORT --mail-from ben@deneme.test --mail-rcpt info@example.test -T mesaj.txt)
    IMAP (SSL/TLS): port $KUM_IMAPS_PORT${KUM_POP3S_PORT:+   POP3 (SSL/TLS): port $KUM_POP3S_PORT}
    Gönderim (giriş gerekir): SSL/TLS port $KUM_SMTPS_PORT, STARTTLS port $KUM_SMTP_PORT
      (ör. curl --cacert $DENEME_DIZIN/posta-ca.pem -u 'info@example.test:<parola>' 'imaps://127.0.0.1:$KUM_IMAPS_PORT/INBOX;UID=1')
    Sunucuların sertifikası kutunun deneme CA'sından: $DENEME_DIZIN/posta-ca.pem"
fi

cat <<MSG

  NORVIKANT Panel deneme kurulumu hazır.

  Adres:      $ADRES/giris
  Kullanıcı:  admin
  Parola:     $parola   (tek seferlik; ilk girişte 2FA kurulumu istenir)

  Sitelerin HTTP portu: $KUM_HTTP_PORT
    (ör. curl -H 'Host: example.test' http://127.0.0.1:$KUM_HTTP_PORT/)
  Sitelerin HTTPS portu: $KUM_HTTPS_PORT
  SSL: "SSL al" sertifikayı kutudaki yerel deneme ACME sunucusundan (pebble)
    alır; bu deneme sertifikalarına tarayıcılar güvenmez. Sertifika alabilen adlar:
    $DENEME_ADLARI
    (ör. curl -k --resolve example.test:$KUM_HTTPS_PORT:127.0.0.1 https://example.test:$KUM_HTTPS_PORT/;
    deneme kökü: $DENEME_DIZIN/pebble-kok.pem)
  Bu sunucuda olmayan bir ad (ya da çıplak adres) hiçbir sitenin sayfasını
    veya sertifikasını almaz: HTTP cevapsız kapanır, HTTPS el sıkışmayı reddeder.
  Yedekler: Yedekleme sayfasında "Şimdi yedekle"; geri yükleme ve zaman makinesi
    site sayfasından. Yerel restic deposu: $YEDEK_DEPO
    (parolası kutuda /etc/norvik-yedek/parola; bir sonraki başlangıçta silinir).
  SFTP: site sayfasında "SFTP'yi aç"; sunucu 127.0.0.1, port $KUM_SSH_PORT
    (ör. sftp -P $KUM_SSH_PORT site1@127.0.0.1). Cron görevleri kutudaki cron ile çalışır.$posta_metni
  Ajan ve panel kurulumun birimleriyle çalışır (norvik-ajan.service, norvik-panel.service;
    Restart=always): biri biterse yeniden başlatılır ve burada bir satırla bildirilir.
  Günlükler: $GUNLUK/norvik-ajan.service.log
             $GUNLUK/norvik-panel.service.log

  Durdurmak için Ctrl-C.

MSG

# A setting of a unit file (the last assignment), for the report.
birim_ayari() { # unit key default
  local v
  v=$(sed -n "s/^[[:space:]]*$2[[:space:]]*=[[:space:]]*//p" "/etc/systemd/system/$1" | tail -n 1)
  printf '%s' "${v:-$3}"
}

# One line per end of a program that no stop asked for: the program, its exit
# status, its journal, and what the unit does next.
bildir() { # unit pid status
  local u=$1 rc=$3 program durum yeniden sn sonra
  program=$(birim_ayari "$u" ExecStart "")
  program=${program%% *}
  program=${program##*/}
  if ((rc > 128)); then
    durum="$rc (SIG$(kill -l $((rc - 128)) 2>/dev/null || echo $((rc - 128))))"
  else
    durum=$rc
  fi
  yeniden=$(birim_ayari "$u" Restart no)
  sn=$(birim_ayari "$u" RestartSec 100ms)
  case "$sn" in *ms) ;; *s) sn="${sn%s} sn" ;; [0-9]*) sn="$sn sn" ;; esac
  case "$yeniden:$rc" in
    always:* | on-failure:[1-9]* | on-abnormal:129 | on-abnormal:1[3-9][0-9] | on-abnormal:2[0-9][0-9])
      sonra="birim $sn sonra yeniden başlatıyor (Restart=$yeniden)"
      beklenen[$u]=1
      ;;
    *)
      sonra="birim yeniden başlatmıyor (Restart=$yeniden)"
      beklenen[$u]=""
      ;;
  esac
  printf '  [%(%H:%M:%S)T] %s (%s) bitti: çıkış durumu %s; %s. Günlük: %s\n' -1 \
    "$program" "$u" "$durum" "$sonra" "$GUNLUK/$u.log"
}

declare -A gorulen=() beklenen=() vazgecildi=()
for u in "${BIRIMLER[@]}"; do
  read -r pid _ 2>/dev/null <"$KUM_SYSTEMD/durum/$u/son_cikis" || pid=""
  gorulen[$u]=$pid
done
trap 'exit 0' INT TERM
while :; do
  for u in "${BIRIMLER[@]}"; do
    d=$KUM_SYSTEMD/durum/$u
    if read -r pid rc istendi 2>/dev/null <"$d/son_cikis" && [ "$pid" != "${gorulen[$u]}" ]; then
      gorulen[$u]=$pid
      ((istendi)) || bildir "$u" "$pid" "$rc"
      vazgecildi[$u]=""
    fi
    # The service manager gave up after too many starts in a row: say so once.
    if [ -n "${beklenen[$u]:-}" ] && [ -z "${vazgecildi[$u]:-}" ] && [ -s "$d/cikis" ] && [ ! -e "$d/durduruldu" ]; then
      vazgecildi[$u]=1
      printf '  [%(%H:%M:%S)T] %s art arda çok kez bitti; birim vazgeçti, program durdu. Günlük: %s\n' -1 "$u" "$GUNLUK/$u.log"
    fi
  done
  sleep 0.5
done
