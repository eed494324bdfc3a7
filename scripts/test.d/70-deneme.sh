#!/usr/bin/env bash
# Trial stage: the README's trial (scripts/calistir.sh) started as it runs
# without a terminal, on a free port. The first administrator signs in with the
# one-time password it prints; the dashboard shows the agent and the mail
# servers running, the SFTP page the sandbox's server, and the SMTP and IMAP
# ports the trial prints answer from the host; example.test is added through the
# panel and the trial's browser tests (tests/deneme/*.test.mjs) run against it;
# the panel's and then the agent's process are killed, the trial reports each
# end in one line, and each is back within its unit's restart time; SIGTERM then stops everything the trial started.
set -euo pipefail
cd "$(dirname "$0")/../.."
KOK=$PWD
DERLEME=${DERLEME:-$KOK/build}
export DERLEME
[ -d node_modules/playwright-core ] || { echo "node_modules eksik: scripts/bagimliliklar.sh" >&2; exit 1; }

GECICI=$(mktemp -d)
CIKTI=$GECICI/cikti
DENEME_PID=""
gorulenler=()

# Every process below the given one (the trial's sandbox is a subtree of it).
torunlar() {
  local c
  for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$c"
    torunlar "$c"
  done
}
# The process of the trial whose command line is exactly the given one.
sureci_bul() { # command line, words joined by spaces
  local p
  for p in $(torunlar "$DENEME_PID"); do
    [ "$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")" = "$1 " ] && { echo "$p"; return 0; }
  done
  return 1
}

temizle() {
  local p i
  if [ -n "$DENEME_PID" ] && kill -0 "$DENEME_PID" 2>/dev/null; then
    kill -TERM "$DENEME_PID" 2>/dev/null || true
    for ((i = 0; i < 600; i++)); do kill -0 "$DENEME_PID" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$DENEME_PID" 2>/dev/null; then
      echo "deneme: SIGTERM ile durmadı" >&2
      for p in $(torunlar "$DENEME_PID") "$DENEME_PID"; do kill -KILL "$p" 2>/dev/null || true; done
    fi
    wait "$DENEME_PID" 2>/dev/null || true
  fi
  rm -rf "$GECICI"
}
trap temizle EXIT

hata() {
  echo "deneme: $*" >&2
  echo "--- denemenin çıktısı" >&2
  cat "$CIKTI" >&2 || true
  for f in "$DERLEME"/deneme/gunluk/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# Below the kernel's range for automatic ports, as the sandbox picks its own:
# nothing else takes it between now and the panel's start.
bos_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    ss -Htan "sport = :$p" | grep -q . || { echo "$p"; return; }
  done
}
PORT=$(bos_port)
ADRES=http://127.0.0.1:$PORT

# The trial must build and install the programs itself: with the ones the
# earlier stages built left in place, a wrong target or a missing install
# step would go unnoticed. Only the links are redone (the objects stay).
rm -f "$DERLEME/cmd/panel/panel" "$DERLEME/cmd/ajan/ajan"
rm -rf "${DERLEME:?}/deneme"

# As the README has it, without a terminal.
DENEME_PANEL_PORT=$PORT bash scripts/calistir.sh </dev/null >"$CIKTI" 2>&1 &
DENEME_PID=$!
for ((i = 0; i < 3000; i++)); do
  grep -q 'Durdurmak için Ctrl-C' "$CIKTI" && break
  kill -0 "$DENEME_PID" 2>/dev/null || hata "deneme hazır olmadan bitti"
  sleep 0.1
done
grep -q 'Durdurmak için Ctrl-C' "$CIKTI" || hata "deneme 5 dakikada hazır olmadı"
grep -qF "Adres:      $ADRES/giris" "$CIKTI" || hata "adres satırı yok"
parola=$(sed -n 's/^  Parola: *\([^ ]*\) .*/\1/p' "$CIKTI")
[ -n "$parola" ] || hata "tek seferlik parola yazılmadı"

pano() { PANEL_ADRES=$ADRES node tests/deneme/pano.mjs "$@"; }
json() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]] or "")' "$1" "$2"; }
ajan_calisiyor() { [ "$(json "$1" ajan)" = çalışıyor ] && [ "$(json "$1" ajanaUlasilamiyor)" = "" ]; }
pano_bekle() { # seconds: until the dashboard shows the agent running and reached
  local son=$((SECONDS + $1)) j
  while :; do
    j=$(PANEL_OTURUM=$oturum pano 2>/dev/null) && ajan_calisiyor "$j" && return 0
    ((SECONDS < son)) || { echo "son pano: ${j:-yok}" >&2; return 1; }
    sleep 0.2
  done
}

j=$(pano admin "$parola") || hata "ilk giriş başarısız"
oturum=$(json "$j" cookie)
ajan_calisiyor "$j" || hata "panoda Panel ajanı çalışmıyor: $j"
# The mail stack runs, and its printed ports answer from the host.
python3 - "$j" <<'PY' || hata "panoda posta servisleri çalışmıyor: $j"
import json, sys
s = json.loads(sys.argv[1])["servisler"]
ad = ["Postfix (posta alma/gönderme)", "Dovecot (posta kutuları)", "Rspamd (spam süzgeci)", "Redis (önbellek)"]
sys.exit(0 if all(s.get(a) == "çalışıyor" for a in ad) else 1)
PY
smtp=$(sed -n 's/^    Gelen posta (SMTP): port \([0-9]*\)$/\1/p' "$CIKTI")
imaps=$(sed -n 's/^    IMAP (SSL\/TLS): port \([0-9]*\).*/\1/p' "$CIKTI")
pop3s=$(sed -n 's/.*   POP3 (SSL\/TLS): port \([0-9]*\)$/\1/p' "$CIKTI")
[ -n "$smtp" ] && [ -n "$imaps" ] || hata "SMTP ve IMAP portları yazılmadı"
python3 - "$DERLEME/deneme/posta-ca.pem" "$smtp" "$imaps" "$pop3s" <<'PY' || hata "posta portları cevap vermiyor"
import imaplib, poplib, smtplib, ssl, sys
ca, smtp, imaps, pop3s = sys.argv[1:]
baglam = ssl.create_default_context(cafile=ca)
with smtplib.SMTP("127.0.0.1", int(smtp), timeout=10) as s:
    assert s.ehlo()[0] == 250
    s.starttls(context=baglam)
with imaplib.IMAP4_SSL("127.0.0.1", int(imaps), ssl_context=baglam, timeout=10) as i:
    assert "IMAP4REV1" in i.capabilities
if pop3s:
    p = poplib.POP3_SSL("127.0.0.1", int(pop3s), context=baglam, timeout=10)
    assert p.getwelcome().startswith(b"+OK")
    p.quit()
PY
sftp=$(json "$j" sftp)
[[ "$sftp" =~ ^127\.0\.0\.1:[0-9]+$ ]] || hata "SFTP sayfasında sunucu: '$sftp'"
grep -qF "port ${sftp#*:}" "$CIKTI" || hata "SFTP portu ${sftp#*:} denemenin çıktısında yok"

# The tour in a browser: a site added through the panel, so the pages have
# something to show, then the trial's own tests (tests/deneme/*.test.mjs) with
# the trial's address, the session and the site's id.
site=$(PANEL_ADRES=$ADRES PANEL_OTURUM=$oturum node tests/deneme/ornek-site.mjs example.test) || hata "example.test eklenemedi"
# The page walk comes last, so that the pages also show what the tour left
# behind (a backup, a restore's outcome, a preview).
shopt -s nullglob
deneme_testleri=()
for t in tests/deneme/*.test.mjs; do [ "$t" = tests/deneme/sayfalar.test.mjs ] || deneme_testleri+=("$t"); done
shopt -u nullglob
for t in "${deneme_testleri[@]}" tests/deneme/sayfalar.test.mjs; do
  DENEME_ADRES=$ADRES DENEME_OTURUM=$oturum DENEME_SITE=$site PANEL_ADRES=$ADRES \
    node --test "$t" || hata "denemenin tarayıcı sınaması başarısız: $t"
done

# Seconds a unit waits before it starts its program again (RestartSec=), read
# from the unit file inside the sandbox through the process's own root.
yeniden_sn() { # pid unit
  local v
  v=$(sed -n 's/^RestartSec=//p' "/proc/$1/root/etc/systemd/system/$2" | tail -n 1)
  case "$v" in
    *ms) echo 1 ;;
    *s) echo "${v%s}" ;;
    [0-9]*) echo "$v" ;;
    *) echo 1 ;;
  esac
}
# A program needs this much more to be up again after its unit restarts it
# (the CI machine is a busy 2-core one).
PAY=8

# One program killed: the trial names it with its status and journal, the unit
# brings a new process, and the check answers again within the restart time.
oldur_ve_bekle() { # program command line, unit, program name, check function
  local komut=$1 u=$2 ad=$3 denetim=$4 pid yeni sn bas gecen gunluk
  pid=$(sureci_bul "$komut") || hata "$ad süreci bulunamadı"
  sn=$(yeniden_sn "$pid" "$u")
  gorulenler+=("$pid")
  bas=$EPOCHREALTIME
  kill -KILL "$pid"
  # Gone (or a zombie): from here on only a new process can answer.
  for ((i = 0; i < 100; i++)); do
    st=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || break
    [[ "$st" == Z* ]] && break
    sleep 0.05
  done
  "$denetim" $((sn + PAY)) || hata "$ad ${sn}+${PAY} sn içinde yeniden cevap vermedi"
  gecen=$(awk -v a="$bas" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  yeni=$(sureci_bul "$komut") || hata "$ad yeniden başlamadı"
  [ "$yeni" != "$pid" ] || hata "$ad hâlâ eski süreç"
  gorulenler+=("$yeni")
  for ((i = 0; i < 50; i++)); do grep -q "] $ad ($u) bitti" "$CIKTI" && break; sleep 0.1; done
  satir=$(grep "] $ad ($u) bitti" "$CIKTI") || hata "denemenin bildirim satırı yok: $ad"
  [[ "$satir" == *"çıkış durumu 137 (SIGKILL)"* ]] || hata "bildirimde çıkış durumu yok: $satir"
  gunluk=${satir##*Günlük: }
  [ -f "$gunluk" ] || hata "bildirimdeki günlük dosyası yok: $gunluk"
  grep -q "$u: Main process exited, code=killed, status=9/KILL" "$gunluk" || hata "günlükte çıkış kaydı yok: $gunluk"
  echo "deneme: $ad öldürüldü, $gecen sn sonra yeniden cevap verdi (RestartSec=${sn}s)"
}

panel_cevap() { # seconds
  local son=$((SECONDS + $1))
  until curl -fsS -o /dev/null --max-time 1 "$ADRES/giris" 2>/dev/null; do
    ((SECONDS < son)) || return 1
    sleep 0.1
  done
}
oldur_ve_bekle "/opt/norvik-panel/panel serve" norvik-panel.service panel panel_cevap
# The session lives in the database: the same one still works.
pano_bekle 15 || hata "yeniden başlayan panelde pano açılmadı"
oldur_ve_bekle "/opt/norvik-panel/ajan" norvik-ajan.service ajan pano_bekle

# Stopping: SIGTERM ends the trial and everything in its sandbox.
kill -TERM "$DENEME_PID"
for ((i = 0; i < 600; i++)); do kill -0 "$DENEME_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$DENEME_PID" 2>/dev/null && hata "deneme SIGTERM ile 60 sn içinde durmadı"
wait "$DENEME_PID" 2>/dev/null || true
DENEME_PID=""
for p in "${gorulenler[@]}"; do
  kill -0 "$p" 2>/dev/null && hata "denemeden süreç kaldı: $p"
done
if ss -Htln "sport = :$PORT" | grep -q .; then hata "panelin portu $PORT hâlâ dinleniyor"; fi
echo "deneme: tamam"
