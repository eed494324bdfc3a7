#!/usr/bin/env bash
# Prints the public half of the release test key (base64 of the 32 raw bytes)
# for -DNORVIK_YAYIN_ANAHTARI=... of the test and trial builds. Its private
# half is committed, so a build made with it must never reach a server.
set -euo pipefail
cd "$(dirname "$0")/.."
openssl pkey -in tests/veri/surum-test-anahtar.pem -pubout -outform DER | tail -c 32 | base64
