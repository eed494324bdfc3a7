#!/usr/bin/env bash
# The sandbox's own checks, run inside it by scripts/test.d/30-kum.sh:
#   scripts/kum/kum.sh --nginx --php --mariadb -- bash scripts/kum/oz-sinama.sh <marker>
# The marker is written into /etc here; the stage then proves that the host's
# /etc never saw it.
set -uo pipefail
isaret=${1:?işaret adı gerekli}
hatalar=0
dogrula() { # description command...
  local ad=$1
  shift
  if "$@" >/tmp/kum-oz.$$ 2>&1; then
    echo "  tamam: $ad"
  else
    echo "  HATA: $ad" >&2
    sed 's/^/    /' /tmp/kum-oz.$$ >&2
    hatalar=$((hatalar + 1))
  fi
  rm -f /tmp/kum-oz.$$
}
degil() { ! "$@"; }
esit() { [ "$1" = "$2" ] || { echo "beklenen [$2], gelen [$1]"; return 1; }; }
bekle() { # up to 5 s for a command to succeed
  local i
  for ((i = 0; i < 100; i++)); do "$@" && return 0; sleep 0.05; done
  "$@"
}
[ "${KUM:-}" = 1 ] || { echo "kum içinde çalıştırın" >&2; exit 2; }

echo "== kum: kutu"
dogrula "/etc bir bağlama noktası" mountpoint -q /etc
dogrula "/etc'ye yazılabiliyor" bash -c "echo kum > /etc/$isaret"
for d in /srv /run /var/log /sys/fs/cgroup /var/lib/mysql; do
  dogrula "$d tmpfs" esit "$(stat -f -c %T "$d")" tmpfs
done
dogrula "/var yazılabilir bir katman" esit "$(stat -f -c %T /var/lib)" overlayfs
dogrula "/var/log/nginx ve /var/www/acme var" test -d /var/log/nginx -a -d /var/www/acme -a -d /srv/sites
dogrula "kullanıcılar ve gruplar" bash -c 'getent group sftp-siteler && id norvik-panel && id www-data && id norvik-ekran'
dogrula "ajan soket klasörü" test -d /run/norvik-ajan
dogrula "ports.env" grep -qx "HTTP_PORT=$KUM_HTTP_PORT" /etc/nginx/panel/ports.env
dogrula "ports.env HTTPS" grep -qx "HTTPS_PORT=$KUM_HTTPS_PORT" /etc/nginx/panel/ports.env
dogrula "useradd çalışıyor" useradd --system --no-create-home --shell /usr/sbin/nologin kumdeneme
dogrula "yeni kullanıcı görünüyor" id kumdeneme
dogrula "userdel çalışıyor" userdel kumdeneme
dogrula "systemctl yerine geçen araç önde" esit "$(command -v systemctl)" "$KUM_KAYNAK/scripts/kum/bin/systemctl"

echo "== kum: site gibi bir PHP havuzu"
alan=kum.test
kok=/srv/sites/$alan
useradd --home-dir "$kok" --no-create-home --shell /usr/sbin/nologin --user-group site1
install -d -m 0755 "$kok"
install -d -m 2750 -o site1 -g www-data "$kok/public"
install -d -m 0750 -o site1 -g site1 "$kok/logs"
install -d -m 0700 -o site1 -g site1 "$kok/tmp"
printf '<?php echo "kum-php ", PHP_VERSION, " ", get_current_user(), "\\n";\n' >"$kok/public/index.php"
chown site1:www-data "$kok/public/index.php"
chmod 0640 "$kok/public/index.php"
mkdir -p /etc/norvik-php
cat >/etc/norvik-php/site1.conf <<EOF
[global]
pid = /run/norvik-php/site1/fpm.pid
error_log = syslog
syslog.ident = php-site1
log_level = notice
process_control_timeout = 10s

[site1]
user = site1
group = site1
listen = /run/norvik-php/site1/php.sock
listen.owner = www-data
listen.group = www-data
listen.mode = 0660
pm = ondemand
pm.max_children = 4
pm.process_idle_timeout = 10s
chdir = /
php_admin_value[open_basedir] = $kok/
EOF
cat >/etc/systemd/system/norvik-site1.slice <<EOF
[Unit]
Description=Site: $alan
[Slice]
MemoryAccounting=yes
CPUAccounting=yes
TasksAccounting=yes
MemoryHigh=921M
MemoryMax=1024M
MemorySwapMax=0
CPUQuota=100%
TasksMax=256
EOF
cat >/etc/systemd/system/norvik-php-site1.service <<EOF
[Unit]
Description=PHP 8.2 FPM: $alan
After=network.target
[Service]
Type=notify
Slice=norvik-site1.slice
ExecStart=/usr/sbin/php-fpm8.2 --nodaemonize --fpm-config /etc/norvik-php/site1.conf
ExecReload=/bin/kill -USR2 \$MAINPID
RuntimeDirectory=norvik-php/site1
Restart=on-failure
RestartSec=2
OOMPolicy=continue
ProtectSystem=full
PrivateDevices=true
RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK AF_UNIX
RestrictNamespaces=true
[Install]
WantedBy=multi-user.target
EOF
cat >"/etc/nginx/panel/sites/$alan.conf" <<EOF
server {
    listen $KUM_HTTP_PORT;
    listen [::]:$KUM_HTTP_PORT;
    server_name $alan www.$alan;
    root $kok/public;
    index index.php index.html;
    access_log /var/log/nginx/$alan.access.log;
    location = /duz { return 200 "kum-nginx\n"; }
    location ~ \.php\$ {
        try_files \$uri =404;
        include fastcgi_params;
        fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
        fastcgi_pass unix:/run/norvik-php/site1/php.sock;
    }
}
EOF
dogrula "systemd-analyze verify birimleri kabul ediyor" \
  systemd-analyze verify /etc/systemd/system/norvik-php-site1.service /etc/systemd/system/norvik-site1.slice
dogrula "php-fpm8.2 -t" php-fpm8.2 -t --fpm-config /etc/norvik-php/site1.conf
dogrula "nginx -t" nginx -t
dogrula "is-active: başlamamış birim" bash -c 'out=$(systemctl is-active norvik-php-site1.service); rc=$?; [ "$out" = inactive ] && [ $rc = 3 ]'
dogrula "başlamamış dilimin cgroup klasörü yok" degil test -e /sys/fs/cgroup/norvik.slice/norvik-site1.slice
dogrula "daemon-reload" systemctl daemon-reload
dogrula "enable" systemctl enable norvik-php-site1.service
dogrula "is-enabled" systemctl is-enabled --quiet norvik-php-site1.service
dogrula "restart PHP-FPM'i başlatıyor" systemctl restart norvik-php-site1.service
dogrula "is-active --quiet" systemctl is-active --quiet norvik-php-site1.service
dogrula "show -p ActiveState --value" esit "$(systemctl show -p ActiveState --value norvik-php-site1.service)" active
dogrula "show --timestamp=unix" bash -c '[[ "$(systemctl show norvik-php-site1.service --timestamp=unix -p ActiveEnterTimestamp)" =~ ^ActiveEnterTimestamp=@[0-9]+$ ]]'
# Many units and properties in one call, as the panel's service list asks:
# each unit's block as its own, a unit without a file as not found.
dogrula "show birden çok birim ve özellik" esit "$(systemctl show --property=Id,LoadState,ActiveState,SubState \
  norvik-php-site1.service kum-yok.service nginx)" "Id=norvik-php-site1.service
LoadState=loaded
ActiveState=active
SubState=running

Id=kum-yok.service
LoadState=not-found
ActiveState=inactive
SubState=dead

Id=nginx.service
LoadState=loaded
ActiveState=active
SubState=running"
# Properties from the unit file come from each unit's own file, read only
# when asked for.
dogrula "show tanımdan gelen özellikler birim birim" esit "$(systemctl show -p Id,Type,Slice,Description \
  norvik-php-site1.service kum-yok.service nginx)" "Id=norvik-php-site1.service
Type=notify
Slice=norvik-site1.slice
Description=PHP 8.2 FPM: $alan

Id=kum-yok.service

Id=nginx.service
Type=simple
Slice=
Description=nginx (kum)"
ana=$(systemctl show -p MainPID --value norvik-php-site1.service)
dogrula "ana süreç php-fpm8.2" bash -c "[ '$ana' -gt 0 ] && grep -q php-fpm /proc/$ana/comm"
dogrula "PHP soketi açıldı" test -S /run/norvik-php/site1/php.sock
cg=/sys/fs/cgroup/norvik.slice/norvik-site1.slice
for f in cpu.stat memory.current memory.peak pids.current memory.events; do
  dogrula "sahte cgroup dosyası $f" test -s "$cg/$f"
done
dogrula "cpu.stat usage_usec ve nr_throttled" bash -c "grep -q '^usage_usec [0-9]' $cg/cpu.stat && grep -q '^nr_throttled [0-9]' $cg/cpu.stat"
dogrula "memory.events oom_kill" grep -q '^oom_kill [0-9]' "$cg/memory.events"
dogrula "dilimin sınırları" esit "$(cat "$cg/memory.max")" $((1024 * 1024 * 1024))
dogrula "reload nginx" systemctl reload nginx
sayfa() { curl -fsS --max-time 5 -H "Host: $alan" "http://127.0.0.1:$KUM_HTTP_PORT$1"; }
dogrula "nginx ports.env'deki portta sunuyor" esit "$(bekle sayfa /duz)" kum-nginx
dogrula "nginx ve PHP-FPM birlikte ilk sayfayı sunuyor" bash -c "[[ \"\$(curl -fsS --max-time 5 -H 'Host: $alan' http://127.0.0.1:$KUM_HTTP_PORT/index.php)\" == 'kum-php 8.2.'*' site1' ]]"
dogrula "reload PHP-FPM (USR2)" systemctl reload norvik-php-site1.service
dogrula "reload sonrası PHP cevap veriyor" bash -c "sleep 0.5; curl -fsS --max-time 5 -H 'Host: $alan' http://127.0.0.1:$KUM_HTTP_PORT/index.php | grep -q kum-php"
dogrula "journalctl birimin satırlarını veriyor" bash -c 'journalctl -u norvik-php-site1.service -n 300 --no-pager -o short-iso -q | grep -q "Started PHP 8.2 FPM"'

echo "== kum: bozma bayrakları"
touch "$KUM_BOZ_DIZIN/restart@norvik-php-site1.service"
dogrula "bozulan restart başarısız" degil systemctl restart norvik-php-site1.service
dogrula "bozulan restart hiçbir şeyi durdurmadı" systemctl is-active --quiet norvik-php-site1.service
rm -f "$KUM_BOZ_DIZIN/restart@norvik-php-site1.service"
dogrula "KUM_BOZ_reload ile reload başarısız" degil env KUM_BOZ_reload=1 systemctl reload nginx
echo 4 >"$KUM_BOZ_DIZIN/daemon-reload"
dogrula "bayraktaki çıkış kodu" bash -c 'systemctl daemon-reload; [ $? = 4 ]'
rm -f "$KUM_BOZ_DIZIN/daemon-reload"

echo "== kum: durdurma"
dogrula "stop" systemctl stop norvik-php-site1.service
dogrula "durunca is-active 3" bash -c 'systemctl is-active --quiet norvik-php-site1.service; [ $? = 3 ]'
dogrula "ana süreç gitti" degil test -e "/proc/$ana/stat"
dogrula "hiç php-fpm kalmadı (dağıtımınki hariç)" bash -c "! pgrep -f '[f]pm-config /etc/norvik-php/site1.conf' && ! pgrep -u site1"
dogrula "RuntimeDirectory kaldırıldı" degil test -e /run/norvik-php/site1
dogrula "boş dilimin cgroup klasörü gitti" degil test -e "$cg"
dogrula "disable --now" systemctl disable --now norvik-php-site1.service
dogrula "disable sonrası is-enabled değil" degil systemctl is-enabled --quiet norvik-php-site1.service

echo "== kum: başlayamayan birim"
printf '[global]\nbu bir ayar değil\n' >/etc/norvik-php/site1.conf
dogrula "bozuk havuzla start başarısız" degil systemctl start norvik-php-site1.service
dogrula "durum failed" esit "$(systemctl is-active norvik-php-site1.service)" failed
dogrula "reset-failed" systemctl reset-failed norvik-php-site1.service
dogrula "reset-failed sonrası inactive" esit "$(systemctl is-active norvik-php-site1.service)" inactive

echo "== kum: Restart=on-failure"
cat >/etc/systemd/system/kum-yeniden.service <<'EOF'
[Service]
ExecStart=/bin/sleep 300
Restart=on-failure
RestartSec=200ms
EOF
dogrula "başlıyor" systemctl start kum-yeniden.service
ilk=$(systemctl show -p MainPID --value kum-yeniden.service)
kill -KILL "$ilk"
yeni_pid() { p=$(systemctl show -p MainPID --value kum-yeniden.service); [ "$p" != 0 ] && [ "$p" != "$ilk" ]; }
dogrula "öldürülen süreç yeniden başlatılır" bekle yeni_pid
dogrula "NRestarts 1" esit "$(systemctl show -p NRestarts --value kum-yeniden.service)" 1
dogrula "son çalışmanın çıkışı kayıtlı" esit "$(cat "$KUM_SYSTEMD/durum/kum-yeniden.service/son_cikis")" "$ilk 137 0"
dogrula "ExecMainStatus son çalışmanınki" esit "$(systemctl show -p ExecMainCode -p ExecMainStatus --value kum-yeniden.service | tr '\n' ' ')" "2 9 "
dogrula "günlükte çıkış ve yeniden başlatma" bash -c 'journalctl -u kum-yeniden.service | grep -q "kum-yeniden.service: Main process exited, code=killed, status=9/KILL" &&
  journalctl -u kum-yeniden.service | grep -q "Scheduled restart job, restart counter is at 1\."'
dogrula "istenen durdurma yeniden başlatmaz" bash -c 'systemctl stop kum-yeniden.service && sleep 0.5 && [ "$(systemctl show -p MainPID --value kum-yeniden.service)" = 0 ] && [ "$(systemctl is-active kum-yeniden.service)" = inactive ]'

echo "== kum: PIDFile"
# The daemon writes its PID file a moment after it starts, as Postfix's
# master does: a start is done when the file is there, and a stop takes it.
printf '#!/bin/sh\nsleep 1\necho $$ >/run/kum-pid.pid\nexec sleep 300\n' >/run/kum-pid.sh
cat >/etc/systemd/system/kum-pid.service <<'EOF'
[Service]
PIDFile=/run/kum-pid.pid
ExecStart=/bin/sh /run/kum-pid.sh
EOF
pid_dosyasi_ana_surec() { [ "$(cat /run/kum-pid.pid 2>/dev/null)" = "$(systemctl show -p MainPID --value kum-pid.service)" ]; }
dogrula "başlatma PID dosyasını bekler" bash -c "systemctl start kum-pid.service && $(declare -f pid_dosyasi_ana_surec); pid_dosyasi_ana_surec"
dogrula "durunca PID dosyası gider" bash -c 'systemctl stop kum-pid.service && ! test -e /run/kum-pid.pid'
# A file left by a run that died unstopped does not make the next start ready.
echo 1 >/run/kum-pid.pid
dogrula "eski PID dosyası yeni başlatmayı hazır saydırmaz" bash -c "systemctl start kum-pid.service && $(declare -f pid_dosyasi_ana_surec); pid_dosyasi_ana_surec"
systemctl stop kum-pid.service
rm -f /run/kum-pid.sh /etc/systemd/system/kum-pid.service

echo "== kum: systemd-run"
dogrula "--wait komutun çıkış kodunu verir" bash -c 'systemd-run --wait --collect --quiet -- sh -c "exit 7"; [ $? = 7 ]'
dogrula "--uid ile site kullanıcısı olarak çalışır" systemd-run --wait --collect --quiet --unit=kum-is --uid=site1 --gid=site1 \
  --slice=norvik-site1.slice --working-directory="$kok/tmp" --setenv=KUM_DENEME="a b" -- sh -c 'echo "$KUM_DENEME" > dosya'
dogrula "dosya site kullanıcısının, ortam geçti" bash -c "[ \"\$(stat -c %U $kok/tmp/dosya)\" = site1 ] && [ \"\$(cat $kok/tmp/dosya)\" = 'a b' ]"
dogrula "arka planda çalışan birim" systemd-run --quiet --unit=kum-arka -- sleep 30
dogrula "arka plandaki birim etkin" systemctl is-active --quiet kum-arka
dogrula "arka plandaki birim durur" systemctl stop kum-arka
dogrula "çağrılar kaydediliyor" grep -qx 'systemctl restart norvik-php-site1.service' "$KUM_SYSTEMCTL_LOG"
dogrula "systemd-run çağrısı kaydediliyor" grep -q '^systemd-run --wait --collect --quiet --unit=kum-is' "$KUM_SYSTEMCTL_LOG"

echo "== kum: MariaDB"
dogrula "mariadb root olarak parolasız SELECT 1" esit "$(mariadb -N -e 'SELECT 1')" 1
dogrula "veritabanı oluşturulabiliyor" mariadb -e 'CREATE DATABASE site1_kum; DROP DATABASE site1_kum'
dogrula "Debian soket yolu" test -S /run/mysqld/mysqld.sock
dogrula "ağ kapalı" esit "$(mariadb -N -e 'SELECT @@skip_networking')" 1

echo "== kum: diğer araçlar"
dogrula "du" du -sb "$kok"
dogrula "pkill -u (süreç yokken 1)" bash -c 'pkill -KILL -u site1; [ $? = 1 ]'
dogrula "userdel site1" userdel site1

((hatalar == 0)) || { echo "kum: $hatalar denetim başarısız" >&2; exit 1; }
echo "kum: bütün denetimler geçti"
