#!/usr/bin/env bash
# Installs what building, running and testing need: Debian packages and the
# pinned npm packages. Idempotent and quick when everything is present; never
# starts a daemon (package scripts are told not to via policy-rc.d).
set -euo pipefail
cd "$(dirname "$0")/.."

PAKETLER=(
  build-essential g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libkainjow-mustache-dev
  libssl-dev libcrypt-dev libqrencode-dev libpng-dev libturbojpeg0-dev libarchive-dev
  libcurl4-openssl-dev libldns-dev libpsl-dev publicsuffix libfmt-dev libarchive-tools
  chromium
  nginx php8.2-fpm php8.2-cli php8.2-mysql mariadb-server mariadb-client redis-server
  postfix dovecot-core dovecot-imapd dovecot-pop3d dovecot-lmtpd dovecot-sieve rspamd python3-dkim
  python3 python3-venv oathtool zbar-tools wrk util-linux procps passwd systemd openssl curl iproute2
  openssh-server openssh-client sshpass cron
  certbot pebble dnsmasq-base
  goaccess
  restic
)

eksik=()
for p in "${PAKETLER[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || eksik+=("$p")
done

# Node.js may come from outside Debian (the machine image); take Debian's only
# when there is none.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || eksik+=(nodejs npm)

if ((${#eksik[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "eksik paketler (root olarak çalıştırın): ${eksik[*]}" >&2
    exit 1
  fi
  policy=/usr/sbin/policy-rc.d
  onceki=""
  [ -e "$policy" ] && onceki=$(cat "$policy")
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'if [ -n "$onceki" ]; then printf "%s\n" "$onceki" >"$policy"; else rm -f "$policy"; fi' EXIT
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${eksik[@]}"
fi

# Debian's WordPress package, only as test data for the WordPress detection:
# installing it would pull in a web server and PHP configuration, so the
# package file is kept and the tests unpack it (dpkg-deb -x) where they need it.
WP_PAKET_DIZINI=/var/cache/norvik-deneme
if ! ls "$WP_PAKET_DIZINI"/wordpress_*_all.deb >/dev/null 2>&1; then
  install -d -m 0755 "$WP_PAKET_DIZINI"
  (cd "$WP_PAKET_DIZINI" && apt-get download -qq wordpress 2>/dev/null) ||
    { apt-get update -qq && (cd "$WP_PAKET_DIZINI" && apt-get download -qq wordpress); }
fi

# Front-end packages, pinned by package-lock.json. A worktree whose
# node_modules is a link to another checkout's leaves it to that checkout:
# `npm ci` would empty the shared folder under everyone using it.
if [ -f package-lock.json ] && [ ! -L node_modules ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
