#!/usr/bin/env bash
# Sets up, builds and runs the whole system as a trial, inside the project's
# sandbox: nothing on the host changes. Real nginx, PHP-FPM and MariaDB, the
# agent as root on its socket, the panel as its own user on 127.0.0.1:47380.
# Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
DERLEME=${DERLEME:-$PWD/build}
export DERLEME

bash scripts/bagimliliklar.sh
cmake -S . -B "$DERLEME" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_TESTS=OFF -DNORVIK_BENCH=OFF >/dev/null
cmake --build "$DERLEME" --target panel ajan

# The host's network, so the browser on this machine reaches the panel; the
# local test ACME server pebble issues the trial's certificates.
exec bash scripts/kum/kum.sh --nginx --php --mariadb --pebble --sshd --cron --ana-ag -- bash scripts/deneme-ic.sh
