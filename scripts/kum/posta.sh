# shellcheck shell=bash
# The mail stack of the sandbox (kum.sh --posta), sourced by ic.sh: lays down
# what the mail installer would and starts Redis, Rspamd, Dovecot and Postfix
# as units of the sandbox's service manager. Everything listens on loopback.
#
# What it provides (for the tests that use it):
#   - user vmail (owner of /var/mail/vhosts), group dovecot reading the users file
#     /etc/dovecot/norvik/kullanicilar (passwd-file, BLF-CRYPT, quota field);
#   - Postfix: the tables /etc/postfix/norvik/{alan-adlari,kutular,gonderenler,
#     yonlendirmeler} as texthash:, sender logins enforced
#     (reject_sender_login_mismatch), SNI from hash:/etc/postfix/norvik/sni,
#     delivery over LMTP to Dovecot, SASL through Dovecot, the Rspamd milter for
#     SMTP and local mail; SMTP on 127.0.0.1:$KUM_SMTP_PORT (25), and sending
#     for signed-in users over implicit TLS on 127.0.0.1:$KUM_SMTPS_PORT (465);
#   - Dovecot: IMAPS on 127.0.0.1:$KUM_IMAPS_PORT (993) and POP3S on
#     127.0.0.1:$KUM_POP3S_PORT (995) with a certificate of the
#     sandbox's test CA for IP:127.0.0.1 (CA in $KUM_POSTA_CA, also Dovecot's
#     ssl_client_ca_file), maildir in ~/Maildir below /var/mail/vhosts/%d/%n,
#     quota, Sieve at delivery (active script ~/.dovecot.sieve), and
#     !include_try /etc/dovecot/norvik/sni.conf;
#   - Redis on 127.0.0.1:$KUM_REDIS_PORT with a password (requirepass), which
#     stands, with the address, in /etc/rspamd/local.d/redis.conf (0600 root);
#   - Rspamd: that Redis, DKIM signing with the keys
#     /var/lib/rspamd/dkim/<domain>.<selector>.key and the selector map
#     /etc/rspamd/norvik-dkim.map; milter on $KUM_RSPAMD_MILTER and the scanner
#     on $KUM_RSPAMD_NORMAL, in a folder only root, Rspamd and Postfix enter;
#     extra settings may be dropped into /etc/rspamd/local.d before a reload;
#     the controller on 127.0.0.1:$KUM_RSPAMD_DENETIM_PORT wants a password from
#     every client, loopback included (no secure_ip); its plain text is in
#     $KUM_KOK/posta/rspamd-denetim.parola (0600 root);
#   - units redis-server, rspamd, dovecot and postfix (.service): reload works
#     (rspamd and dovecot by SIGHUP, postfix through `postfix reload`).
# Rspamd compiles its expressions at the first start (about 13 s); with
# KUM_RSPAMD_ONBELLEK set to a folder outside the sandbox the compiled
# expressions are kept there between runs.

posta_hazirla() {
  local p=$KUM_KOK/posta
  mkdir -p "$p"
  chmod 0755 "$p"

  # Ports: the standard ones inside the private network, free ones on the host's.
  if ((ana_ag)); then
    KUM_SMTP_PORT=$(bos_port) KUM_SMTPS_PORT=$(bos_port) KUM_IMAPS_PORT=$(bos_port) KUM_POP3S_PORT=$(bos_port)
    KUM_REDIS_PORT=$(bos_port) KUM_RSPAMD_DENETIM_PORT=$(bos_port)
  else
    KUM_SMTP_PORT=25 KUM_SMTPS_PORT=465 KUM_IMAPS_PORT=993 KUM_POP3S_PORT=995 KUM_REDIS_PORT=6379
    KUM_RSPAMD_DENETIM_PORT=11334
  fi
  # Rspamd's scanners believe what their client says (the signed-in user, the
  # address, the daemon's name): only Postfix and root may reach them.
  KUM_RSPAMD_SOKETLER=/run/rspamd-postfix
  KUM_RSPAMD_MILTER=$KUM_RSPAMD_SOKETLER/milter.sock KUM_RSPAMD_NORMAL=$KUM_RSPAMD_SOKETLER/normal.sock

  # The test CA and the servers' certificate for 127.0.0.1.
  KUM_POSTA_CA=$p/ca.pem
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj '/CN=kum posta CA' \
    -keyout "$p/ca.key" -out "$KUM_POSTA_CA" >/dev/null 2>&1 || hata "posta: test CA yapılamadı"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=127.0.0.1' \
    -keyout "$p/sunucu.key" -out "$p/sunucu.csr" >/dev/null 2>&1 || hata "posta: sunucu anahtarı yapılamadı"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$p/san.ext"
  openssl x509 -req -in "$p/sunucu.csr" -CA "$KUM_POSTA_CA" -CAkey "$p/ca.key" -CAcreateserial -days 30 \
    -extfile "$p/san.ext" -out "$p/sunucu.pem" >/dev/null 2>&1 || hata "posta: sunucu sertifikası yapılamadı"
  chmod 0644 "$p/sunucu.pem" "$KUM_POSTA_CA"
  chmod 0600 "$p/sunucu.key" "$p/ca.key"

  # Accounts and folders of an installed mail server.
  getent passwd vmail >/dev/null ||
    useradd --system --user-group --home-dir /var/mail/vhosts --no-create-home --shell /usr/sbin/nologin vmail
  install -d -m 0755 /var/mail
  install -d -m 0750 -o vmail -g vmail /var/mail/vhosts
  install -d -m 0750 -o _rspamd -g _rspamd /var/lib/rspamd /var/lib/rspamd/dkim
  install -d -m 0755 -o _rspamd -g _rspamd /run/rspamd /var/log/rspamd
  install -d -m 0755 /etc/postfix/norvik /etc/dovecot/norvik
  local t
  for t in alan-adlari kutular gonderenler yonlendirmeler sni; do : >"/etc/postfix/norvik/$t"; done
  install -m 0640 -o root -g dovecot /dev/null /etc/dovecot/norvik/kullanicilar
  : >/etc/rspamd/norvik-dkim.map
  postmap -F hash:/etc/postfix/norvik/sni || hata "posta: postmap başarısız"

  # Postfix.
  cat >/etc/postfix/main.cf <<PF
# kum: sınama kutusunun Postfix ayarı
compatibility_level = 3.6
myhostname = posta.kum.test
mydomain = kum.test
myorigin = \$myhostname
mydestination = localhost
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
maillog_file = /dev/stdout
smtputf8_enable = no
biff = no
append_dot_mydomain = no
relayhost =
smtp_dns_support_level = disabled
virtual_mailbox_domains = texthash:/etc/postfix/norvik/alan-adlari
virtual_mailbox_maps = texthash:/etc/postfix/norvik/kutular
virtual_alias_maps = texthash:/etc/postfix/norvik/yonlendirmeler
smtpd_sender_login_maps = texthash:/etc/postfix/norvik/gonderenler
virtual_transport = lmtp:unix:private/dovecot-lmtp
smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
smtpd_sasl_auth_enable = yes
smtpd_tls_security_level = may
smtpd_tls_auth_only = no
smtpd_tls_chain_files = $p/sunucu.key, $p/sunucu.pem
tls_server_sni_maps = hash:/etc/postfix/norvik/sni
smtpd_sender_restrictions = reject_sender_login_mismatch, permit
smtpd_recipient_restrictions = permit_sasl_authenticated, permit_mynetworks, reject_unauth_destination
smtpd_milters = unix:$KUM_RSPAMD_MILTER
non_smtpd_milters = \$smtpd_milters
milter_default_action = accept
milter_protocol = 6
# Mail dropped from within the server (sendmail) carries an envelope sender
# its user may use: root, Postfix and the mail store's own user any, everyone
# else only their login name (the sending-limit rule finds site<N> by it).
local_login_sender_maps = inline:{ { root = * }, { postfix = * }, { vmail = * } },
  regexp:/etc/postfix/norvik/yerel-gonderen
PF
  printf '/^(.+)$/ $1 $1@posta.kum.test\n' >/etc/postfix/norvik/yerel-gonderen
  # ... and reaches the milter under a name of its own, which no SMTP client
  # can give itself: pickup hands it to a cleanup service of its own.
  postconf -M "yerel/unix=yerel unix n - n - 0 cleanup -o milter_macro_daemon_name=norvik-yerel"
  postconf -P "pickup/unix/cleanup_service_name=yerel"
  if [ "$KUM_SMTP_PORT" != 25 ]; then
    postconf -MX smtp/inet
    postconf -M "$KUM_SMTP_PORT/inet=$KUM_SMTP_PORT inet n - n - - smtpd"
  fi
  # What a mail program uses to send: implicit TLS, signed-in users only.
  postconf -M "$KUM_SMTPS_PORT/inet=$KUM_SMTPS_PORT inet n - n - - smtpd -o smtpd_tls_wrappermode=yes -o smtpd_client_restrictions=permit_sasl_authenticated,reject"
  postconf -F '*/*/chroot = n'
  postfix check || hata "posta: postfix check başarısız"

  # Dovecot; POP3 where its package is installed.
  local pop3=""
  [ -x /usr/lib/dovecot/pop3 ] && pop3=pop3
  cat >/etc/dovecot/dovecot.conf <<DV
# kum: sınama kutusunun Dovecot ayarı
protocols = imap $pop3 lmtp
listen = 127.0.0.1
base_dir = /run/dovecot
log_path = /dev/stderr
ssl = required
ssl_cert = <$p/sunucu.pem
ssl_key = <$p/sunucu.key
ssl_client_ca_file = $KUM_POSTA_CA
auth_mechanisms = plain login
mail_location = maildir:~/Maildir
mail_plugins = \$mail_plugins quota
first_valid_uid = 100
passdb {
  driver = passwd-file
  args = scheme=BLF-CRYPT /etc/dovecot/norvik/kullanicilar
}
userdb {
  driver = passwd-file
  args = /etc/dovecot/norvik/kullanicilar
  default_fields = uid=vmail gid=vmail home=/var/mail/vhosts/%d/%n
}
protocol lmtp {
  mail_plugins = \$mail_plugins sieve
  postmaster_address = postmaster@kum.test
}
plugin {
  quota = maildir:User quota
  sieve = file:~/sieve;active=~/.dovecot.sieve
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = $KUM_IMAPS_PORT
    ssl = yes
  }
}
$([ -n "$pop3" ] && printf 'service pop3-login {\n  inet_listener pop3 {\n    port = 0\n  }\n  inet_listener pop3s {\n    port = %s\n    ssl = yes\n  }\n}\n' "$KUM_POP3S_PORT")
service lmtp {
  unix_listener /var/spool/postfix/private/dovecot-lmtp {
    mode = 0600
    user = postfix
    group = postfix
  }
}
service auth {
  unix_listener /var/spool/postfix/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
!include_try /etc/dovecot/norvik/sni.conf
DV
  doveconf -n >/dev/null || hata "posta: doveconf başarısız"

  # Rspamd: only what signing and the tests need; no outside lookups.
  # Every site's code runs on loopback: Redis wants a password (the counters
  # and stop flags of the sending limits live there) and its settings are
  # root's alone; the agent reads the password from the same file.
  local redis_parola
  redis_parola=$(openssl rand -hex 24) || hata "posta: parola üretilemedi"
  install -m 0600 -o root -g root /dev/null /etc/rspamd/local.d/redis.conf
  cat >/etc/rspamd/local.d/redis.conf <<RS
servers = "127.0.0.1:$KUM_REDIS_PORT";
password = "$redis_parola";
RS
  install -d -m 0750 -o redis -g redis /var/lib/redis
  mkdir -p /etc/redis
  install -m 0640 -o redis -g redis /dev/null /etc/redis/kum.conf
  cat >/etc/redis/kum.conf <<RD
bind 127.0.0.1
port $KUM_REDIS_PORT
requirepass $redis_parola
save ""
appendonly no
daemonize no
dir /var/lib/redis
logfile ""
RD
  cat >/etc/rspamd/local.d/dkim_signing.conf <<RS
path = "/var/lib/rspamd/dkim/\$domain.\$selector.key";
selector_map = "/etc/rspamd/norvik-dkim.map";
allow_username_mismatch = true;
use_esld = false;
RS
  cat >/etc/rspamd/local.d/options.inc <<RS
dns {
  nameserver = ["127.0.0.1:1"];
  timeout = 0.1s;
  retransmits = 1;
}
RS
  # The folder keeps everyone else out, so the milter socket itself may be
  # open to Postfix's processes whatever their user.
  install -d -m 0750 -o _rspamd -g postfix "$KUM_RSPAMD_SOKETLER"
  cat >/etc/rspamd/override.d/worker-proxy.inc <<RS
bind_socket = "$KUM_RSPAMD_MILTER mode=0666";
RS
  cat >/etc/rspamd/override.d/worker-normal.inc <<RS
bind_socket = "$KUM_RSPAMD_NORMAL mode=0660";
RS
  cat >/etc/rspamd/local.d/worker-proxy.inc <<RS
milter = yes;
timeout = 120s;
upstream "local" {
  default = yes;
  self_scan = yes;
}
RS
  # The controller changes thresholds and actions for the whole server: a
  # password for everyone, loopback (where every site's code runs) included.
  # Its plain text stays in a root-only file beside the sandbox's keys.
  local denetim_parola denetim_ozet
  denetim_parola=$(openssl rand -hex 24) || hata "posta: parola üretilemedi"
  denetim_ozet=$(rspamadm pw -p "$denetim_parola") || hata "posta: rspamadm pw başarısız"
  install -m 0600 /dev/null "$p/rspamd-denetim.parola"
  printf '%s\n' "$denetim_parola" >"$p/rspamd-denetim.parola"
  install -m 0600 -o root -g root /dev/null /etc/rspamd/override.d/worker-controller.inc
  cat >/etc/rspamd/override.d/worker-controller.inc <<RS
bind_socket = "127.0.0.1:$KUM_RSPAMD_DENETIM_PORT";
password = "$denetim_ozet";
enable_password = "$denetim_ozet";
secure_ip = [];
RS
  cat >/etc/rspamd/local.d/logging.inc <<RS
type = "console";
level = "warning";
RS
  if [ -n "${KUM_RSPAMD_ONBELLEK:-}" ] && mkdir -p "$KUM_RSPAMD_ONBELLEK" 2>/dev/null; then
    # Appended: the file already holds the resolver settings above (a here
    # document reading the file it truncates would lose them).
    printf 'hs_cache_dir = "%s";\n' "$KUM_RSPAMD_ONBELLEK" >>/etc/rspamd/local.d/options.inc
    chown _rspamd:_rspamd "$KUM_RSPAMD_ONBELLEK"
  fi

  cat >"$KUM_SYSTEMD/birimler/redis-server.service" <<UN
[Unit]
Description=Redis (kum)
[Service]
Type=notify
User=redis
Group=redis
ExecStart=/usr/bin/redis-server /etc/redis/kum.conf
[Install]
WantedBy=multi-user.target
UN
  cat >"$KUM_SYSTEMD/birimler/rspamd.service" <<'UN'
[Unit]
Description=Rspamd (kum)
[Service]
Type=simple
ExecStart=/usr/bin/rspamd -f -u _rspamd -g _rspamd
ExecReload=/bin/kill -HUP $MAINPID
[Install]
WantedBy=multi-user.target
UN
  cat >"$KUM_SYSTEMD/birimler/dovecot.service" <<'UN'
[Unit]
Description=Dovecot (kum)
[Service]
Type=simple
PIDFile=/run/dovecot/master.pid
ExecStart=/usr/sbin/dovecot -F
ExecReload=/usr/bin/doveadm reload
ExecStop=/usr/bin/doveadm stop
[Install]
WantedBy=multi-user.target
UN
  cat >"$KUM_SYSTEMD/birimler/postfix.service" <<'UN'
[Unit]
Description=Postfix (kum)
[Service]
Type=simple
PIDFile=/var/spool/postfix/pid/master.pid
ExecStart=/usr/sbin/postfix start-fg
ExecReload=/usr/sbin/postfix reload
ExecStop=/usr/sbin/postfix stop
[Install]
WantedBy=multi-user.target
UN
  [ -n "$pop3" ] || KUM_POP3S_PORT=""
  export KUM_POSTA_CA KUM_SMTP_PORT KUM_SMTPS_PORT KUM_IMAPS_PORT KUM_POP3S_PORT KUM_REDIS_PORT KUM_RSPAMD_MILTER
  export KUM_RSPAMD_NORMAL KUM_RSPAMD_DENETIM_PORT
}

# Waits until something listens on the loopback TCP port.
posta_port_bekle() { # port seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    ss -Htln "sport = :$1" 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  return 1
}

posta_baslat() {
  local u
  for u in redis-server rspamd dovecot postfix; do
    systemctl start "$u.service" || { tail -n 30 "$KUM_SYSTEMD/gunluk/$u.service.log" >&2; hata "$u başlatılamadı"; }
  done
  posta_port_bekle "$KUM_REDIS_PORT" 10 || hata "redis dinlemiyor"
  posta_port_bekle "$KUM_IMAPS_PORT" 10 || { tail -n 30 "$KUM_SYSTEMD/gunluk/dovecot.service.log" >&2; hata "dovecot dinlemiyor"; }
  posta_port_bekle "$KUM_SMTP_PORT" 10 || { tail -n 30 "$KUM_SYSTEMD/gunluk/postfix.service.log" >&2; hata "postfix dinlemiyor"; }
  posta_port_bekle "$KUM_RSPAMD_DENETIM_PORT" 60 || { tail -n 30 "$KUM_SYSTEMD/gunluk/rspamd.service.log" >&2; hata "rspamd dinlemiyor"; }
  local i
  for ((i = 0; i < 100; i++)); do [ -S "$KUM_RSPAMD_MILTER" ] && break; sleep 0.1; done
  [ -S "$KUM_RSPAMD_MILTER" ] || hata "rspamd milter soketi yok"
}
