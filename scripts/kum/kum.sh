#!/usr/bin/env bash
# kum: the project's test sandbox. Runs a command as root in a private world in
# which /etc, /srv, /run, /var, the cgroup tree and the network are scratch
# copies, with real nginx, PHP-FPM and MariaDB and stand-ins for the systemd
# tools. Nothing done inside reaches the host; everything started inside ends
# with the command.
#
#   scripts/kum/kum.sh [--nginx] [--php] [--mariadb] [--sshd] [--cron] [--pebble] [--posta] [--ana-ag] [--] [command...]
#
#   --nginx     start nginx (unit nginx.service) on the sandbox's ports
#   --php       start the distribution PHP-FPM master of every installed version
#               (php<v>-fpm.service); the sites' own masters are started by the
#               agent through the systemctl stand-in
#   --mariadb   start mariadbd (unit mariadb.service): fresh data folder, socket at
#               /run/mysqld/mysqld.sock, no networking, `mariadb` as root needs no password
#   --sshd      start sshd (unit ssh.service) on 127.0.0.1:$KUM_SSH_PORT, set up as the
#               installer does for the group sftp-siteler (internal-sftp only,
#               chroot to the user's home, passwords), nobody else admitted
#   --cron      start cron in the foreground (unit cron.service), reading /etc/cron.d
#   --pebble    start the local ACME server pebble (unit pebble.service) and a
#               dnsmasq (unit kum-dns.service) that answers every name under .test
#               with 127.0.0.1 for pebble's validations, which reach nginx's HTTP
#               port; certbot finds pebble through /etc/letsencrypt/cli.ini and
#               trusts its listener through REQUESTS_CA_BUNDLE. The agent's own
#               look-ups use /etc/hosts: a name resolves when a test writes it there
#   --posta     lay down the mail stack an installed server has and start Redis,
#               Rspamd, Dovecot and Postfix (units redis-server, rspamd, dovecot,
#               postfix); see scripts/kum/posta.sh for what it provides
#   --ana-ag    share the host's network instead of a private one (for trying the
#               panel from a browser on the host); the ports are then free ones
#   command     run inside, in the caller's folder; without one, an interactive shell.
#               The exit status of kum.sh is the command's.
#
# Inside the sandbox:
#   - /etc is a full copy bound over /etc (so `mountpoint -q /etc` holds); /srv,
#     /run, /var/log and /sys/fs/cgroup are empty tmpfs; the rest of /var is an
#     overlay whose writes stay in the sandbox; /srv/sites and /var/www/acme exist;
#   - /etc/nginx/nginx.conf includes /etc/nginx/panel/sites/*.conf;
#     /etc/nginx/panel/ports.env holds HTTP_PORT and HTTPS_PORT;
#   - users and groups of an installed server: norvik-panel, norvik-ekran,
#     sftp-siteler (www-data and mysql come with the packages);
#   - /run/norvik-ajan exists (the agent's socket folder);
#   - systemctl, systemd-run and journalctl on PATH are the sandbox's own
#     (scripts/kum/bin): they keep unit states in a folder, start the real
#     ExecStart of units under /etc/systemd/system and record every call;
#     `systemd-analyze verify` is the real one;
#   - the network is private (only loopback) unless --ana-ag is given;
#   - /opt is an overlay like /var (the installed programs go to /opt/norvik-panel),
#     and so is /usr/local (the console command /usr/local/sbin/norvik-panel);
#     the machine's Node.js appears as /opt/node/<major>/bin/{node,npm,npx};
#     /tmp, /home, /root and the rest of /usr are the host's own: write nothing there.
#
# The service manager: `start`/`restart`/`enable --now` of a unit found under
# /etc/systemd/system (or provided by the sandbox) runs its ExecStart= (with
# User=, Group=, WorkingDirectory=, Environment=, EnvironmentFile=,
# RuntimeDirectory=, Restart=) in the background, output to its journal;
# Type=notify waits until the process listens on a socket, PIDFile= until the
# file appears. `stop` sends SIGTERM (or runs ExecStop=) to the process group
# by its PID, SIGKILL after 10 s. `reload` runs ExecReload= with $MAINPID
# (nginx: returns once the new workers serve). Unit files are read at first use
# and again at `daemon-reload`, like systemd. Also: is-active (0 active, 3 not),
# is-failed, is-enabled, enable, disable, reset-failed, kill, status, cat,
# show [-p X]... [--value] [--timestamp=unix]; a timer's NextElapseUSecRealtime
# is the first line of $KUM_SYSTEMD/durum/<timer>/sonraki, written by the test. `systemd-run` makes a transient
# unit (--wait returns the command's status; --pipe/--scope run in the
# foreground); a flag file $KUM_SYSTEMD/yalniz-kayit makes it only record.
# `journalctl -u <unit> [-n N]` prints the unit's recorded lines.
#
# Environment given to the command:
#   KUM=1                  the command runs inside the sandbox
#   KUM_KAYNAK             the source tree
#   KUM_KOK                the sandbox's scratch folder (/run/kum)
#   KUM_HTTP_PORT, KUM_HTTPS_PORT   nginx's ports (as in ports.env)
#   KUM_SYSTEMCTL_LOG      every call of systemctl, systemd-run and journalctl,
#                          one line each: the program name and its arguments
#                          (quoted like bash's printf %q where needed); empty
#                          when the command starts, tests may empty it again
#   KUM_SYSTEMD            the service manager's state (durum/<unit>/, gunluk/<unit>.log)
#   KUM_BOZ_DIZIN          flag folder: a file <verb> makes every such systemctl verb
#                          fail, <verb>@<unit> only for that unit (its content, if a
#                          number, is the exit status); also KUM_BOZ_<verb>=1 in the
#                          environment of a systemctl call ('-' written as '_')
#   KUM_CGROUP             root of the fake cgroup v2 tree (/sys/fs/cgroup); a unit
#                          started in a norvik*.slice gets the slice's folder with
#                          cpu.stat, memory.current, memory.peak, pids.current,
#                          memory.events (plausible constants; tests may overwrite)
#   KUM_MYSQL_SOCKET       the MariaDB socket (with --mariadb)
#   KUM_SSH_PORT           sshd's port on 127.0.0.1 (with --sshd)
#   KUM_PEBBLE             pebble's folder (with --pebble): ca.pem (its listener's CA)
#                          and kok.pem (the root of the certificates it issues; new
#                          at every start of pebble.service, fetch it again from
#                          $KUM_PEBBLE_YONETIM/roots/0 after a restart)
#   KUM_PEBBLE_ADRES, KUM_PEBBLE_YONETIM   pebble's directory URL and management base
#   REQUESTS_CA_BUNDLE     $KUM_PEBBLE/ca.pem (with --pebble), for certbot
#   KUM_SMTP_PORT, KUM_SMTPS_PORT, KUM_IMAPS_PORT, KUM_POP3S_PORT, KUM_REDIS_PORT, KUM_RSPAMD_DENETIM_PORT, KUM_POSTA_CA
#                          the mail stack's loopback ports and test CA (with --posta;
#                          KUM_POP3S_PORT empty without Dovecot's POP3 package)
#   KUM_RSPAMD_MILTER, KUM_RSPAMD_NORMAL   Rspamd's milter and scanner sockets (root and Postfix only)
#   PATH                   scripts/kum/bin first
# KUM_HTTP_PORT and KUM_HTTPS_PORT, when set by the caller, choose the ports.
#
# Contract with the agent's sandbox tests: scripts/test.d/30-kum.sh runs
# $DERLEME/tests/ajan/ajan_kum_test, when that GoogleTest program exists, as
#   scripts/kum/kum.sh --nginx --php --mariadb --sshd -- $DERLEME/tests/ajan/ajan_kum_test
# i.e. as root, inside the sandbox, with nginx, PHP-FPM, MariaDB and sshd running, the
# environment above, and the folder of the source tree as working folder. The
# program starts the agent itself (from the build folder) and stops it by PID.
set -euo pipefail

KUM_DIZIN=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "kum: root olarak çalıştırın" >&2
  exit 1
fi

ag=(--net)
for a in "$@"; do
  [ "$a" = -- ] && break
  [ "$a" = --ana-ag ] && ag=()
done

# The first process of the namespaces is ic.sh; when it ends, the kernel ends
# everything else started inside, and the mounts go with the namespace.
unshare --mount --pid "${ag[@]}" --fork --mount-proc --propagation private --kill-child=SIGTERM \
  bash "$KUM_DIZIN/ic.sh" "$@" <&0 &
ust=$!
sonlandir() {
  local c
  for c in $(cat "/proc/$ust/task/$ust/children" 2>/dev/null); do kill -TERM "$c" 2>/dev/null || true; done
}
trap 'sonlandir' TERM HUP
trap ':' INT
rc=0
while :; do
  wait "$ust" && rc=0 || rc=$?
  kill -0 "$ust" 2>/dev/null || break
done
exit "$rc"
