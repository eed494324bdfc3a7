#!/usr/bin/env bash
# Fuzzes with libFuzzer under the address and undefined-behaviour sanitizers,
# for a bounded time, three targets side by side:
#   protokol: the agent protocol's decoders and rules (round trips included);
#   http:     the panel's HTTP server, raw bytes over a socket to well-formed answers;
#   ajan:     the agent's connection reader and dispatcher over a socket pair.
# A crash, a leak, a hang, a sanitizer report or a target's own consistency
# check fails the stage; the input that caused it is kept next to the binaries.
set -euo pipefail
cd "$(dirname "$0")/../.."
KOK=$PWD
DERLEME=${DERLEME:-$KOK/build}
CIKTI=$DERLEME/fuzz
# The targets run at the same time, each for this long.
SURE=${FUZZ_SURE:-60}
IS=${FUZZ_IS:-$(nproc)}
mkdir -p "$CIKTI/nesne"
[ -f "$DERLEME/gen/ajan_sablonlari.cpp" ] || { echo "derleme yok: $DERLEME/gen/ajan_sablonlari.cpp" >&2; exit 1; }

DERLEYICI=(clang++)
command -v ccache >/dev/null 2>&1 && DERLEYICI=(ccache clang++)
# -fsanitize=function is left out: clang 14 cannot emit it for the
# coroutines of the HTTP server ("Cannot represent a difference across sections").
BAYRAKLAR=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=function
  -fno-sanitize-recover=all -I src -DNORVIK_SURUM_METNI='"fuzz"' -DNORVIK_YAYIN_ANAHTARI='""' -DNORVIK_YAYIN_ADRESI='""')

# Each source once, in parallel; the three programs share what they have in common.
nesne() { echo "$CIKTI/nesne/$(echo "$1" | tr '/' '_').o"; }
derle() {
  "${DERLEYICI[@]}" "${BAYRAKLAR[@]}" -fsanitize=fuzzer-no-link -c "$1" -o "$(nesne "$1")"
}
export -f derle nesne
export CIKTI
BAYRAKLAR_METNI=$(printf '%q ' "${BAYRAKLAR[@]}")
DERLEYICI_METNI=$(printf '%q ' "${DERLEYICI[@]}")

ORTAK=(src/ajanproto/*.cpp src/metin/*.cpp)
PROTOKOL=(fuzz/protokol_fuzz.cpp)
HTTP=(fuzz/http_fuzz.cpp src/web/sunucu_http.cpp src/web/http.cpp)
# The agent's modules: its own and those it names (and they name) in the build.
moduller() {
  local bekleyen=("$@") gorulen=" " m
  while [ ${#bekleyen[@]} -gt 0 ]; do
    m=${bekleyen[0]}
    bekleyen=("${bekleyen[@]:1}")
    case "$gorulen" in *" $m "*) continue ;; esac
    [ -f "src/$m/CMakeLists.txt" ] || continue
    gorulen+="$m "
    echo "$m"
    read -r -a ek < <(sed -n "s/^norvik_module($m DEPS \(.*\))/\1/p" "src/$m/CMakeLists.txt")
    bekleyen+=("${ek[@]}")
  done
}
mapfile -t AJAN_KAYNAK < <(for m in $(moduller ajan); do
  case $m in metin | ajanproto) ;; *) find "src/$m" -name '*.cpp' ;; esac
done | sort)
# The files the build embeds into the agent (templates, rules).
AJAN=(fuzz/ajan_fuzz.cpp "${AJAN_KAYNAK[@]}" "$DERLEME"/gen/ajan_*.cpp)

printf '%s\n' "${ORTAK[@]}" "${PROTOKOL[@]}" "${HTTP[@]}" "${AJAN[@]}" |
  xargs -P "$IS" -I{} bash -c "BAYRAKLAR=($BAYRAKLAR_METNI); DERLEYICI=($DERLEYICI_METNI); derle {}"

# The agent's system libraries are whatever the build links the agent with.
mapfile -t AJAN_KUTUP < <(ninja -C "$DERLEME" -t commands cmd/ajan/ajan | tail -1 | tr ' ' '\n' |
  grep -E '^-l|\.so(\.[0-9.]+)*$' | sort -u)
nesneler() { for k in "$@"; do nesne "$k"; done; }
bagla() {
  local ad=$1
  shift
  local kaynak=() kutup=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do kaynak+=("$1"); shift; done
  [ $# -gt 0 ] && shift && kutup=("$@")
  mapfile -t n < <(nesneler "${kaynak[@]}" "${ORTAK[@]}")
  clang++ -fsanitize=fuzzer,address,undefined "${n[@]}" "${kutup[@]}" -lfmt -lpthread -o "$CIKTI/$ad"
}
bagla protokol_fuzz "${PROTOKOL[@]}"
bagla http_fuzz "${HTTP[@]}"
bagla ajan_fuzz "${AJAN[@]}" -- "${AJAN_KUTUP[@]}"

# The working corpora grow across runs in the build folder; the seeds are
# read only. Every target's log goes to its own file; its closing lines are
# shown, and all of it when it fails.
calistir() {
  local ad=$1 uzunluk=$2 tohum=$3
  shift 3
  mkdir -p "$CIKTI/korpus-$ad"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$CIKTI/${ad}_fuzz" \
    -max_total_time="$SURE" -timeout=60 -rss_limit_mb=2048 -max_len="$uzunluk" \
    -artifact_prefix="$CIKTI/$ad-" -print_final_stats=1 "$@" "$CIKTI/korpus-$ad" $tohum \
    >"$CIKTI/$ad.log" 2>&1
}
declare -A pid
# New inputs go to the first folder named: the working corpus, never the seeds.
calistir protokol 4096 fuzz/tohum -dict=fuzz/protokol.dict & pid[protokol]=$!
# The server targets allocate on threads of their own, so the per-input leak
# check (taken whenever an input's allocations and frees differ in number)
# would run on nearly every input; their leaks are looked for at the end.
rm -rf "$CIKTI/yavas"
mkdir -p "$CIKTI/yavas"
export FUZZ_YAVAS=$CIKTI/yavas
calistir http 131072 fuzz/tohum-http -detect_leaks=0 -dict=fuzz/http.dict & pid[http]=$!
calistir ajan 16384 "fuzz/tohum-ajan fuzz/tohum" -detect_leaks=0 & pid[ajan]=$!

durum=0
for ad in protokol http ajan; do
  if wait "${pid[$ad]}"; then
    echo "--- $ad: tamam"
    grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$CIKTI/$ad.log" || true
  else
    durum=1
    echo "--- $ad: BAŞARISIZ (girdi: $CIKTI/$ad-*)" >&2
    # The servers' own log lines would bury the report.
    grep -v -E '^(komut=|geçersiz istek:|[0-9/]+ [0-9:]+ yanıt başlığı reddedildi)' "$CIKTI/$ad.log" | tail -80 >&2
  fi
done
if compgen -G "$CIKTI/yavas/*" >/dev/null; then
  echo "--- uyarı: sunucunun geç kapattığı bağlantılar (girdiler: $CIKTI/yavas/)"
  ls "$CIKTI/yavas"
fi
exit "$durum"
