#!/usr/bin/env bash
# Sets up, builds and runs the whole system as a trial, inside the project's
# sandbox: nothing on the host changes. Real nginx, PHP-FPM, MariaDB, OpenSSH,
# cron, pebble and the mail stack (Postfix, Dovecot, Rspamd, Redis); the agent
# and the panel as the installer's units, the panel on 127.0.0.1:47380
# (DENEME_PANEL_PORT chooses another port). Ctrl-C, or SIGTERM when it runs
# without a terminal, stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
DERLEME=${DERLEME:-$PWD/build}
export DERLEME

# The sandbox shares the host's network: another program on the panel's port
# would leave the panel restarting in vain.
PANEL_PORT=${DENEME_PANEL_PORT:-47380}
if ! [[ "$PANEL_PORT" =~ ^[1-9][0-9]{0,4}$ ]] || ((PANEL_PORT > 65535)); then
  echo "deneme: geçersiz port: $PANEL_PORT" >&2
  exit 1
fi
if ss -Htln "sport = :$PANEL_PORT" 2>/dev/null | grep -q .; then
  echo "deneme: 127.0.0.1:$PANEL_PORT kullanımda; başka bir port için DENEME_PANEL_PORT=<port> verin" >&2
  exit 1
fi
export DENEME_PANEL_PORT=$PANEL_PORT

bash scripts/bagimliliklar.sh
# A build folder set up before (with tests or benchmarks) keeps its settings.
if [ ! -f "$DERLEME/CMakeCache.txt" ]; then
  cmake -S . -B "$DERLEME" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_TESTS=OFF -DNORVIK_BENCH=OFF >/dev/null
fi
# The agent's program is ajan_program; "ajan" is its module library.
cmake --build "$DERLEME" --target panel ajan_program

# What the trial leaves for the host: the agent's and the panel's journals and
# the sandbox's test CAs, new at every start.
DENEME_DIZIN=$DERLEME/deneme
rm -rf "${DENEME_DIZIN:?}"
mkdir -p "$DENEME_DIZIN/gunluk"
export DENEME_DIZIN
# Rspamd compiles its expressions once; the build folder keeps them.
export KUM_RSPAMD_ONBELLEK=${KUM_RSPAMD_ONBELLEK:-$DERLEME/kum-rspamd}

# The host's network, so the browser on this machine reaches the panel; the
# local test ACME server pebble issues the trial's certificates.
exec bash scripts/kum/kum.sh --nginx --php --mariadb --pebble --sshd --cron --posta --ana-ag -- bash scripts/deneme-ic.sh
