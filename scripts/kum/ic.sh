# shellcheck shell=bash
# The sandbox's first process (PID 1 of its PID namespace), started by kum.sh
# through unshare: builds the private world, starts the asked services, runs the
# command, stops every service by its PID and returns the command's status.
set -euo pipefail

KUM_DIZIN=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
KAYNAK=$(cd "$KUM_DIZIN/../.." && pwd)

nginx=0 php=0 mariadb=0 pebble=0 posta=0 ana_ag=0 sshd=0 cron=0
while (($#)); do
  case "$1" in
    --nginx) nginx=1 ;;
    --sshd) sshd=1 ;;
    --cron) cron=1 ;;
    --php) php=1 ;;
    --mariadb) mariadb=1 ;;
    --pebble) pebble=1 ;;
    --posta) posta=1 ;;
    --ana-ag) ana_ag=1 ;;
    --) shift; break ;;
    -*) echo "kum: bilinmeyen seçenek: $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done

hata() { echo "kum: $*" >&2; exit 1; }

mount --make-rprivate /
((ana_ag)) || ip link set lo up

# /etc/resolv.conf may point into /run, which is about to be replaced.
cozumleyici=$(cat /etc/resolv.conf 2>/dev/null || true)

# /run: the sandbox's scratch folder lives here too.
mount -t tmpfs -o mode=0755,size=8g kum-run /run
KUM_KOK=/run/kum
mkdir -p "$KUM_KOK"
chmod 0711 "$KUM_KOK"

# /etc: a whole copy, bound over the real one. Account tools write backup and
# lock files beside passwd and shadow, so single files would not do.
mkdir "$KUM_KOK/etc"
cp -a /etc/. "$KUM_KOK/etc/"
if [ -L "$KUM_KOK/etc/resolv.conf" ]; then
  rm -f "$KUM_KOK/etc/resolv.conf"
  printf '%s\n' "$cozumleyici" >"$KUM_KOK/etc/resolv.conf"
fi
mount --bind "$KUM_KOK/etc" /etc
mountpoint -q /etc || hata "/etc bağlanamadı"

# /var: writes land in the sandbox; logs start empty.
mkdir -p "$KUM_KOK/var-ust" "$KUM_KOK/var-is"
mount -t overlay kum-var -o "lowerdir=/var,upperdir=$KUM_KOK/var-ust,workdir=$KUM_KOK/var-is" /var
mount -t tmpfs -o mode=0755,size=2g kum-log /var/log
# /opt likewise: the installed programs (/opt/norvik-panel) land in the sandbox.
mkdir -p "$KUM_KOK/opt-ust" "$KUM_KOK/opt-is"
mount -t overlay kum-opt -o "lowerdir=/opt,upperdir=$KUM_KOK/opt-ust,workdir=$KUM_KOK/opt-is" /opt
# Node.js where the installer puts each major version (/opt/node/<major>/bin):
# the machine's own node and npm, linked.
if node_yolu=$(command -v node) && node_surum=$("$node_yolu" --version 2>/dev/null); then
  node_ana=${node_surum#v}
  node_ana=${node_ana%%.*}
  if [[ "$node_ana" =~ ^[1-9][0-9]$ ]] && [ ! -e "/opt/node/$node_ana" ]; then
    mkdir -p "/opt/node/$node_ana/bin"
    for p in node npm npx; do
      y=$(command -v "$p") && ln -s "$(readlink -f "$y")" "/opt/node/$node_ana/bin/$p"
    done
  fi
fi
# /usr/local likewise: the installer's console command (/usr/local/sbin/norvik-panel).
mkdir -p "$KUM_KOK/usr-local-ust" "$KUM_KOK/usr-local-is"
mount -t overlay kum-usr-local -o "lowerdir=/usr/local,upperdir=$KUM_KOK/usr-local-ust,workdir=$KUM_KOK/usr-local-is" /usr/local
# Units get the service manager's own PATH, which starts with /usr/local/sbin:
# a job that runs systemctl or systemd-run finds the stand-ins there, as it
# would find systemd's own tools.
# They run from a copy on that overlay: the source tree may sit below a folder
# only its owner can enter (a fresh clone in a 0700 temp folder), and the panel
# runs systemctl as its own user.
mkdir -p /usr/local/sbin /usr/local/lib/norvik-kum/bin
cp "$KUM_DIZIN/yonetici.sh" "$KUM_DIZIN/gozcu.sh" /usr/local/lib/norvik-kum/
cp "$KUM_DIZIN"/bin/* /usr/local/lib/norvik-kum/bin/
chmod -R a+rX /usr/local/lib/norvik-kum
# The stand-ins are bash: the command runs one bash that reads the stand-in,
# not a shell that starts env that starts bash (the panel's pages wait for it).
for p in systemctl systemd-run journalctl; do
  printf '#!/bin/bash\n. /usr/local/lib/norvik-kum/bin/%s "$@"\n' "$p" >/usr/local/sbin/$p
  chmod 0755 /usr/local/sbin/$p
done
mkdir -p /var/log/nginx /var/log/mysql /var/www/acme /var/lib/mysql
chown mysql:adm /var/log/mysql 2>/dev/null || true
mount -t tmpfs -o mode=0755,size=4g kum-mysql /var/lib/mysql

# /srv: sized generously, free-space checks run against it.
mount -t tmpfs -o mode=0755,size=16g kum-srv /srv
mkdir -m 0755 /srv/sites

# A fake cgroup v2 tree with the parent slice of the sites.
KUM_CGROUP=/sys/fs/cgroup
mount -t tmpfs -o mode=0755,size=64m kum-cgroup "$KUM_CGROUP"
export KUM_KOK KUM_CGROUP
. "$KUM_DIZIN/yonetici.sh"
cgroup_dosyalari "$KUM_CGROUP"
rm -f "$KUM_CGROUP/memory.max" "$KUM_CGROUP/memory.high" "$KUM_CGROUP/cpu.max" "$KUM_CGROUP/pids.max"
cgroup_dosyalari "$KUM_CGROUP/norvik.slice"

# Ports: any inside a private network; free ones on the host's. On the host's
# network they come from below the kernel's range for automatic ports (which
# other programs' connections and listeners take at any moment), are not in
# use in any state, and are never handed out twice by one sandbox.
bos_port() {
  local p alt=20000 ust=32768
  { read -r ust _ </proc/sys/net/ipv4/ip_local_port_range; } 2>/dev/null || true
  ((ust - alt >= 2000)) || { alt=10000; ust=20000; }
  while :; do
    p=$((alt + RANDOM % (ust - alt)))
    grep -qx "$p" "$KUM_KOK/portlar" 2>/dev/null && continue
    ss -Htan "sport = :$p" 2>/dev/null | grep -q . && continue
    echo "$p" >>"$KUM_KOK/portlar"
    echo "$p"
    return
  done
}
if ((ana_ag)); then
  KUM_HTTP_PORT=${KUM_HTTP_PORT:-$(bos_port)}
  KUM_HTTPS_PORT=${KUM_HTTPS_PORT:-$(bos_port)}
else
  KUM_HTTP_PORT=${KUM_HTTP_PORT:-8080}
  KUM_HTTPS_PORT=${KUM_HTTPS_PORT:-8443}
fi
[ "$KUM_HTTP_PORT" != "$KUM_HTTPS_PORT" ] || hata "HTTP ve HTTPS portu aynı olamaz"
if ((ana_ag)); then
  KUM_PEBBLE_PORT=$(bos_port) KUM_PEBBLE_YONETIM_PORT=$(bos_port) KUM_DNS_PORT=$(bos_port)
else
  KUM_PEBBLE_PORT=14000 KUM_PEBBLE_YONETIM_PORT=15000 KUM_DNS_PORT=8053
fi

# nginx: only the sites' server blocks, everything it writes inside the sandbox.
mkdir -p /etc/nginx/panel/sites "$KUM_KOK/nginx"
cat >/etc/nginx/nginx.conf <<EOF
# kum: sınama kutusunun nginx ayarı
user www-data;
worker_processes 2;
pid /run/nginx.pid;
error_log /var/log/nginx/error.log;

events {
    worker_connections 512;
}

http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    sendfile on;
    server_names_hash_bucket_size 128;
    client_body_temp_path $KUM_KOK/nginx/body;
    proxy_temp_path $KUM_KOK/nginx/proxy;
    fastcgi_temp_path $KUM_KOK/nginx/fastcgi;
    uwsgi_temp_path $KUM_KOK/nginx/uwsgi;
    scgi_temp_path $KUM_KOK/nginx/scgi;
    access_log /var/log/nginx/access.log;

    # A name the server does not host (or its bare address, or a deleted
    # site's name) must not fall to the first site's block: plain HTTP is
    # closed without an answer, HTTPS refuses the handshake before any
    # site's certificate is sent.
    server {
        listen $KUM_HTTP_PORT default_server;
        listen [::]:$KUM_HTTP_PORT default_server;
        server_name _;
        # Names without a site of their own (a mail host name) still prove
        # themselves to the certificate authority; nothing else is answered.
        location ^~ /.well-known/acme-challenge/ { root /var/www/acme; }
        location / { return 444; }
    }
    server {
        listen $KUM_HTTPS_PORT ssl http2 default_server;
        listen [::]:$KUM_HTTPS_PORT ssl http2 default_server;
        server_name _;
        ssl_reject_handshake on;
    }

    include /etc/nginx/panel/sites/*.conf;
}
EOF
printf 'HTTP_PORT=%s\nHTTPS_PORT=%s\n' "$KUM_HTTP_PORT" "$KUM_HTTPS_PORT" >/etc/nginx/panel/ports.env
chmod 0644 /etc/nginx/panel/ports.env

# Users and groups of an installed server.
getent group sftp-siteler >/dev/null || groupadd --system sftp-siteler
getent passwd norvik-panel >/dev/null ||
  useradd --system --user-group --home-dir /var/lib/norvik-panel --no-create-home --shell /usr/sbin/nologin norvik-panel
getent passwd norvik-ekran >/dev/null ||
  useradd --system --user-group --home-dir /var/lib/norvik-ekran --no-create-home --shell /usr/sbin/nologin norvik-ekran
install -d -m 0750 -o norvik-panel -g norvik-panel /var/lib/norvik-panel
install -d -m 0755 -o norvik-ekran -g norvik-ekran /var/lib/norvik-ekran /var/lib/norvik-ekran/cikti
install -d -m 0755 /run/norvik-ajan

# MariaDB: its own data folder on tmpfs, the Debian socket path, no network.
KUM_MYSQL_SOCKET=/run/mysqld/mysqld.sock
mkdir -p /etc/mysql/mariadb.conf.d
# Its temporary files stay in the sandbox: the host's /tmp is shared with the
# sandboxes running beside this one, whose servers have the same PIDs.
mkdir -p "$KUM_KOK/mysql-tmp"
chown mysql:mysql "$KUM_KOK/mysql-tmp" 2>/dev/null || true
chmod 0700 "$KUM_KOK/mysql-tmp"
cat >/etc/mysql/mariadb.conf.d/99-kum.cnf <<EOF
# kum: sınama kutusunun MariaDB ayarı
[mysqld]
datadir = /var/lib/mysql
tmpdir = $KUM_KOK/mysql-tmp
socket = $KUM_MYSQL_SOCKET
pid-file = /run/mysqld/mysqld.pid
skip-networking
innodb_flush_method = fsync
innodb_use_native_aio = 0
innodb_buffer_pool_size = 64M
skip-log-bin
EOF

# The service manager's state and the units the sandbox itself provides.
KUM_SYSTEMD=$KUM_KOK/systemd
KUM_SYSTEMCTL_LOG=$KUM_KOK/cagrilar.log
KUM_BOZ_DIZIN=$KUM_KOK/boz
mkdir -p "$KUM_SYSTEMD/birimler" "$KUM_SYSTEMD/durum" "$KUM_SYSTEMD/gunluk" "$KUM_SYSTEMD/yuklu" "$KUM_BOZ_DIZIN"
: >"$KUM_SYSTEMCTL_LOG"
: >"$KUM_SYSTEMD/kilit"
cat >"$KUM_SYSTEMD/birimler/nginx.service" <<'EOF'
[Unit]
Description=nginx (kum)
[Service]
Type=simple
PIDFile=/run/nginx.pid
ExecStart=/usr/sbin/nginx -g 'daemon off;'
ExecReload=/usr/sbin/nginx -s reload
ExecStop=/usr/sbin/nginx -s quit
[Install]
WantedBy=multi-user.target
EOF
cat >"$KUM_SYSTEMD/birimler/mariadb.service" <<'EOF'
[Unit]
Description=MariaDB (kum)
[Service]
Type=notify
User=mysql
Group=mysql
RuntimeDirectory=mysqld
RuntimeDirectoryMode=0755
ExecStart=/usr/sbin/mariadbd
[Install]
WantedBy=multi-user.target
EOF
ln -s mariadb.service "$KUM_SYSTEMD/birimler/mysql.service"
php_surumleri=()
for f in /etc/php/*/fpm/php-fpm.conf; do
  [ -f "$f" ] || continue
  v=${f#/etc/php/}
  v=${v%%/*}
  php_surumleri+=("$v")
  cat >"$KUM_SYSTEMD/birimler/php$v-fpm.service" <<EOF
[Unit]
Description=The PHP $v FastCGI Process Manager (kum)
[Service]
Type=notify
RuntimeDirectory=php
ExecStart=/usr/sbin/php-fpm$v --nodaemonize --fpm-config /etc/php/$v/fpm/php-fpm.conf
ExecReload=/bin/kill -USR2 \$MAINPID
[Install]
WantedBy=multi-user.target
EOF
done
# The local ACME server and the name server its validations ask: every name
# under .test points at loopback, where nginx answers the challenges. The
# agent's own look-ups go through /etc/hosts, so a test decides which names
# reach the server for the reachability check by writing that file.
KUM_PEBBLE=$KUM_KOK/pebble
if ((pebble)); then
  mkdir -p "$KUM_PEBBLE"
  cat >"$KUM_SYSTEMD/birimler/kum-dns.service" <<EOF
[Unit]
Description=dnsmasq for pebble (kum)
[Service]
Type=simple
ExecStart=/usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --user=nobody --group=nogroup --pid-file= --bind-interfaces --listen-address=127.0.0.1 --port=$KUM_DNS_PORT --no-resolv --no-hosts --address=/test/127.0.0.1 --log-facility=-
[Install]
WantedBy=multi-user.target
EOF
  cat >"$KUM_SYSTEMD/birimler/pebble.service" <<EOF
[Unit]
Description=pebble ACME test server (kum)
[Service]
Type=simple
Environment=PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0
ExecStart=/usr/bin/pebble -config $KUM_PEBBLE/pebble.json -dnsserver 127.0.0.1:$KUM_DNS_PORT
[Install]
WantedBy=multi-user.target
EOF
fi
# mysql.service is an alias; its state is mariadb's.
ln -s mariadb.service "$KUM_SYSTEMD/durum/mysql.service" 2>/dev/null || true
mkdir -p "$KUM_SYSTEMD/durum/mariadb.service"

# OpenSSH as the installer sets it up for the sites: members of sftp-siteler
# get internal-sftp only, chrooted to their home (the site folder), with
# passwords; nobody else gets in. Its own host key, loopback only.
if ((sshd)); then
  KUM_SSH_PORT=${KUM_SSH_PORT:-$( ((ana_ag)) && bos_port || echo 2222)}
  mkdir -p "$KUM_KOK/ssh" /run/sshd
  chmod 0755 /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$KUM_KOK/ssh/anahtar" >/dev/null
  cat >"$KUM_KOK/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1:$KUM_SSH_PORT
HostKey $KUM_KOK/ssh/anahtar
PidFile /run/sshd.pid
UsePAM no
PermitRootLogin no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication no
AllowGroups sftp-siteler
Subsystem sftp internal-sftp
Match Group sftp-siteler
    PasswordAuthentication yes
    ChrootDirectory %h
    ForceCommand internal-sftp -d /public
    AllowTcpForwarding no
    AllowAgentForwarding no
    PermitTunnel no
    X11Forwarding no
EOF
  cat >"$KUM_SYSTEMD/birimler/ssh.service" <<EOF
[Unit]
Description=OpenSSH (kum)
[Service]
Type=simple
ExecStart=/usr/sbin/sshd -D -e -f $KUM_KOK/ssh/sshd_config
[Install]
WantedBy=multi-user.target
EOF
  export KUM_SSH_PORT
fi
if ((cron)); then
  cat >"$KUM_SYSTEMD/birimler/cron.service" <<'EOF'
[Unit]
Description=cron (kum)
[Service]
Type=simple
ExecStart=/usr/sbin/cron -f
[Install]
WantedBy=multi-user.target
EOF
fi
if ((posta)); then
  . "$KUM_DIZIN/posta.sh"
  posta_hazirla
fi

export KUM=1 KUM_KAYNAK="$KAYNAK" KUM_KOK KUM_SYSTEMD KUM_SYSTEMCTL_LOG KUM_BOZ_DIZIN KUM_CGROUP
export KUM_HTTP_PORT KUM_HTTPS_PORT KUM_MYSQL_SOCKET KUM_PEBBLE
export PATH="$KUM_DIZIN/bin:$PATH"

# Stops every unit that still has a process, each by its PID.
temizle() {
  local d pid
  trap - EXIT TERM HUP
  for d in "$KUM_SYSTEMD"/durum/*; do
    [ -d "$d" ] && [ ! -L "$d" ] || continue
    pid=$(cat "$d/pid" 2>/dev/null) || continue
    canli "$pid" || continue
    systemctl stop "${d##*/}" >/dev/null 2>&1 || kill -KILL -- "-$pid" 2>/dev/null || true
  done
}
trap 'temizle' EXIT
trap 'temizle; exit 143' TERM HUP
trap ':' INT

# pebble's own listener needs a certificate: a throw-away CA of this sandbox
# with a leaf for 127.0.0.1. certbot trusts that CA (REQUESTS_CA_BUNDLE) and
# finds pebble through its own configuration file, so the agent runs certbot
# with exactly its ordinary arguments.
pebble_kur() {
  local d=$KUM_PEBBLE
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7 -subj "/CN=kum pebble dinleyici CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" >/dev/null 2>&1 || hata "pebble CA üretilemedi"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$d/key.pem" -out "$d/istek.csr" >/dev/null 2>&1 || hata "pebble anahtarı üretilemedi"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$d/uzanti.cnf"
  openssl x509 -req -in "$d/istek.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 7 \
    -extfile "$d/uzanti.cnf" -out "$d/cert.pem" >/dev/null 2>&1 || hata "pebble sertifikası üretilemedi"
  cat >"$d/pebble.json" <<EOF
{
  "pebble": {
    "listenAddress": "127.0.0.1:$KUM_PEBBLE_PORT",
    "managementListenAddress": "127.0.0.1:$KUM_PEBBLE_YONETIM_PORT",
    "certificate": "$d/cert.pem",
    "privateKey": "$d/key.pem",
    "httpPort": $KUM_HTTP_PORT,
    "tlsPort": $KUM_HTTPS_PORT,
    "ocspResponderURL": "",
    "externalAccountBindingRequired": false
  }
}
EOF
  KUM_PEBBLE_ADRES=https://127.0.0.1:$KUM_PEBBLE_PORT/dir
  KUM_PEBBLE_YONETIM=https://127.0.0.1:$KUM_PEBBLE_YONETIM_PORT
  REQUESTS_CA_BUNDLE=$d/ca.pem
  mkdir -p /etc/letsencrypt
  printf '# kum: sertifikalar yerel deneme ACME sunucusundan (pebble)\nserver = %s\n' "$KUM_PEBBLE_ADRES" >/etc/letsencrypt/cli.ini
}
# Starts pebble and waits for its directory. pebble makes a new issuing CA at
# every start; its root lands in $KUM_PEBBLE/kok.pem.
pebble_baslat() {
  local i
  systemctl start pebble.service || { tail -n 30 "$KUM_SYSTEMD/gunluk/pebble.service.log" >&2; return 1; }
  for ((i = 0; i < 100; i++)); do
    curl -fsS --cacert "$KUM_PEBBLE/ca.pem" -o /dev/null "$KUM_PEBBLE_ADRES" 2>/dev/null && break
    sleep 0.1
  done
  curl -fsS --cacert "$KUM_PEBBLE/ca.pem" -o "$KUM_PEBBLE/kok.pem" "$KUM_PEBBLE_YONETIM/roots/0" ||
    { tail -n 30 "$KUM_SYSTEMD/gunluk/pebble.service.log" >&2; return 1; }
}

if ((mariadb)); then
  mariadb-install-db --user=mysql --datadir=/var/lib/mysql --auth-root-authentication-method=socket \
    --skip-test-db >"$KUM_KOK/mariadb-kurulum.log" 2>&1 || { cat "$KUM_KOK/mariadb-kurulum.log" >&2; hata "mariadb-install-db başarısız"; }
  systemctl start mariadb.service || { tail -n 30 "$KUM_SYSTEMD/gunluk/mariadb.service.log" >&2; hata "mariadb başlatılamadı"; }
  for ((i = 0; i < 100; i++)); do
    mariadb -N -e 'SELECT 1' >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb -N -e 'SELECT 1' >/dev/null || hata "mariadb cevap vermiyor"
fi
if ((php)); then
  for v in "${php_surumleri[@]}"; do
    systemctl start "php$v-fpm.service" || { tail -n 30 "$KUM_SYSTEMD/gunluk/php$v-fpm.service.log" >&2; hata "php$v-fpm başlatılamadı"; }
  done
fi
if ((nginx)); then
  nginx -t -q || hata "nginx ayarı hatalı"
  systemctl start nginx.service || { tail -n 30 "$KUM_SYSTEMD/gunluk/nginx.service.log" /var/log/nginx/error.log >&2; hata "nginx başlatılamadı"; }
fi
if ((sshd)); then
  /usr/sbin/sshd -t -f "$KUM_KOK/ssh/sshd_config" || hata "sshd ayarı hatalı"
  systemctl start ssh.service || hata "sshd başlatılamadı"
  for ((i = 0; i < 100; i++)); do
    ss -Htln "sport = :$KUM_SSH_PORT" 2>/dev/null | grep -q . && break
    sleep 0.05
  done
fi
if ((cron)); then
  systemctl start cron.service || hata "cron başlatılamadı"
fi
if ((pebble)); then
  pebble_kur
  systemctl start kum-dns.service || { tail -n 30 "$KUM_SYSTEMD/gunluk/kum-dns.service.log" >&2; hata "dnsmasq başlatılamadı"; }
  pebble_baslat || hata "pebble başlatılamadı"
  export KUM_PEBBLE_ADRES KUM_PEBBLE_YONETIM REQUESTS_CA_BUNDLE
fi
if ((posta)); then
  posta_baslat
fi
# What the setup itself called is not part of the command's record.
: >"$KUM_SYSTEMCTL_LOG"

(($#)) || set -- bash -i
set +e
"$@" <&0 &
komut=$!
while :; do
  wait "$komut"
  rc=$?
  kill -0 "$komut" 2>/dev/null || break
done
exit "$rc"
