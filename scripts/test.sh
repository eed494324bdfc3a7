#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the sandboxed agent tests,
# the fuzzing pass and the browser tests. Run as root on Debian bookworm.
set -euo pipefail
cd "$(dirname "$0")/.."
KOK=$PWD
DERLEME=${DERLEME:-$KOK/build}

bash scripts/bagimliliklar.sh

# The update tests sign releases with the committed test key.
cmake -S . -B "$DERLEME" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVIK_YAYIN_ANAHTARI="$(bash scripts/test-anahtari.sh)" >/dev/null
cmake --build "$DERLEME"

echo "== birim testleri"
ctest --test-dir "$DERLEME" --output-on-failure -j"$(nproc)" -LE kum

# Every further stage is a script of its own under scripts/test.d, run in
# name order with the build folder in DERLEME.
export DERLEME
for asama in scripts/test.d/*.sh; do
  [ -e "$asama" ] || continue
  echo "== $(basename "$asama" .sh)"
  bash "$asama"
done
echo "== tüm testler geçti"
