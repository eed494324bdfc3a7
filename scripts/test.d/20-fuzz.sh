#!/usr/bin/env bash
# Fuzzes the agent protocol's decoders and rules with libFuzzer under the
# address and undefined-behaviour sanitizers for a bounded time. A crash, a
# leak, a sanitizer report or a round-trip mismatch fails the stage; the
# input that caused it is kept next to the binary.
set -euo pipefail
cd "$(dirname "$0")/../.."
KOK=$PWD
DERLEME=${DERLEME:-$KOK/build}
CIKTI=$DERLEME/fuzz
SURE=${FUZZ_SURE:-60}
mkdir -p "$CIKTI/korpus"

KAYNAKLAR=(
  fuzz/protokol_fuzz.cpp
  src/ajanproto/jsonyardim.cpp src/ajanproto/kurallar.cpp src/ajanproto/site.cpp
  src/ajanproto/posta.cpp src/ajanproto/sonuc.cpp src/ajanproto/yayin.cpp
  src/ajanproto/mesaj.cpp src/metin/metin.cpp
)
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I src "${KAYNAKLAR[@]}" -lfmt -o "$CIKTI/protokol_fuzz"

# The working corpus grows across runs in the build folder; the seeds are
# read only.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$CIKTI/protokol_fuzz" \
  -max_total_time="$SURE" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict=fuzz/protokol.dict -artifact_prefix="$CIKTI/" -print_final_stats=1 \
  "$CIKTI/korpus" fuzz/tohum
