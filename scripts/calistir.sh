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

bash scripts/bagimliliklar.sh
# A build folder set up before (with tests or benchmarks) keeps its settings.
if [ ! -f "$DERLEME/CMakeCache.txt" ]; then
  cmake -S . -B "$DERLEME" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_TESTS=OFF -DNORVIK_BENCH=OFF >/dev/null
fi
cmake --build "$DERLEME" --target panel ajan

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
