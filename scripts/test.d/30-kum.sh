#!/usr/bin/env bash
# Sandbox stage: proves the sandbox itself, then runs the agent's sandbox tests
# inside it, and finally checks that the host came out unchanged.
set -euo pipefail
cd "$(dirname "$0")/../.."
DERLEME=${DERLEME:-$PWD/build}
KUM=scripts/kum/kum.sh

# What a run must never change on the host. Reading only.
ev_izi() {
  sha256sum /etc/passwd /etc/group /etc/shadow /etc/gshadow
  find /etc/nginx /etc/systemd/system /etc/cron.d /etc/php /etc/letsencrypt /etc/postfix /etc/dovecot /etc/rspamd /var/mail -xdev -printf '%p %s %m %u %g %T@\n' 2>/dev/null | sort
  find /srv -xdev -mindepth 1 -printf '%p %s %m %u %g\n' 2>/dev/null | sort
  find /var/log/nginx /var/www /var/lib/mysql -xdev -maxdepth 1 -printf '%p\n' 2>/dev/null | sort
  find /opt -xdev -maxdepth 2 -printf '%p %s %T@\n' 2>/dev/null | sort
  for p in /usr/local /var/lib/norvik-guncelleme /etc/norvik-yedek /etc/ssh /root/.ssh /var/cache/restic; do
    [ -e "$p" ] || continue
    find "$p" -xdev -maxdepth 3 -printf '%p %s %m %T@\n' 2>/dev/null
  done | sort
  ls -d /run/norvik-* /run/norvik-zaman /run/kum /var/lib/norvik-* /sys/fs/cgroup/norvik* /srv/geri-yukleme /srv/silinen /srv/zaman /etc/nginx/panel/sites/_zaman.conf 2>/dev/null || true
}
# Servers in the host's own PID namespace (sandboxes running beside this one
# have namespaces of their own and do not count).
surecler() {
  local ns p
  ns=$(readlink /proc/self/ns/pid)
  for p in $( { pgrep -x nginx; pgrep -x php-fpm8.2; pgrep -x mariadbd; pgrep -x pebble; pgrep -x dnsmasq; pgrep -x master; pgrep -x dovecot; pgrep -x rspamd; pgrep -x redis-server; pgrep -x sshd; pgrep -x restic; } || true); do
    if [ "$(readlink "/proc/$p/ns/pid" 2>/dev/null)" = "$ns" ]; then echo "$p"; fi
  done | sort
}

once=$(ev_izi)
once_surec=$(surecler)
isaret=kum-isaret-$$-$RANDOM

echo "-- kum öz sınaması"
bash "$KUM" --nginx --php --mariadb -- bash scripts/kum/oz-sinama.sh "$isaret"

echo "-- kum: çıkış kodu ve temizlik"
set +e
bash "$KUM" -- bash -c 'exit 7'
rc=$?
set -e
[ "$rc" = 7 ] || { echo "kum.sh komutun çıkış kodunu vermedi: $rc" >&2; exit 1; }

# The agent's sandbox tests: a GoogleTest program built by tests/ajan, run as
# root inside the sandbox with every service up.
if [ -x "$DERLEME/tests/ajan/ajan_kum_test" ]; then
  echo "-- ajan kum sınamaları"
  bash "$KUM" --nginx --php --mariadb --sshd --pebble --cron -- "$DERLEME/tests/ajan/ajan_kum_test" --gtest_color=no
fi

if [ -x "$DERLEME/tests/ajan/guncelleme_kum/guncelleme_kum_test" ]; then
  # Its own sandbox: the update installs and restarts the agent on the fixed
  # socket the shared agent of the program above uses. The good release is
  # started from the update page in a real browser (tests/tarayici/guncelleme.test.mjs).
  echo "-- güncelleme kum sınamaları"
  bash "$KUM" -- "$DERLEME/tests/ajan/guncelleme_kum/guncelleme_kum_test" --gtest_color=no
fi

echo "-- kum: ana makine değişmedi mi"
[ ! -e "/etc/$isaret" ] || { echo "kum: /etc/$isaret ana makineye sızdı" >&2; rm -f "/etc/$isaret"; exit 1; }
for k in kumdeneme site1; do
  if getent passwd "$k" >/dev/null; then echo "kum: $k kullanıcısı ana makinede kaldı" >&2; exit 1; fi
done
sonra=$(ev_izi)
if [ "$once" != "$sonra" ]; then
  echo "kum: ana makine değişti:" >&2
  diff <(printf '%s\n' "$once") <(printf '%s\n' "$sonra") >&2 || true
  exit 1
fi
kalan=$(comm -13 <(printf '%s\n' "$once_surec") <(surecler))
if [ -n "$kalan" ]; then
  echo "kum: kutudan süreç kaldı:" >&2
  ps -o pid,args -p "$(echo $kalan | tr ' ' ,)" >&2 || true
  exit 1
fi
echo "kum: tamam"
