#!/usr/bin/env bash
# Certificates end to end: the sites stage's sandbox, agent and panel, with the
# local ACME server pebble started too; a real browser runs tests/tarayici/ssl.test.mjs.
set -euo pipefail
cd "$(dirname "$0")/../.."
export SITELER_KUM_SECENEKLERI=--pebble SITELER_TESTLERI=tests/tarayici/ssl.test.mjs
exec bash scripts/test.d/50-siteler.sh
