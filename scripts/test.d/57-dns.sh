#!/usr/bin/env bash
# DNS through Cloudflare end to end: the sites stage's sandbox with pebble, a
# dnsmasq as the public resolver, another as the old host whose records a zone
# import copies, and the Cloudflare stand-in over HTTPS under
# the API's own host name (tests/cloudflare/kum-hazirlik.sh); a real browser
# runs tests/tarayici/dns.test.mjs against the unchanged panel.
set -euo pipefail
cd "$(dirname "$0")/../.."
export SITELER_KUM_SECENEKLERI=--pebble SITELER_TESTLERI=tests/tarayici/dns.test.mjs
export SITELER_HAZIRLIK=tests/cloudflare/kum-hazirlik.sh
exec bash scripts/test.d/50-siteler.sh
