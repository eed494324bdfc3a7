#!/usr/bin/env bash
# The trial inside the sandbox (started by scripts/calistir.sh): the agent, the
# panel and a first administrator with a one-time password.
set -euo pipefail
: "${KUM:?yalnız kum.sh içinde çalışır}"
PANEL_BIN=$DERLEME/cmd/panel/panel
AJAN_BIN=$DERLEME/cmd/ajan/ajan
VERI=/var/lib/norvik-panel
SOKET=/run/norvik-ajan/ajan.sock

# The programs are copied into the sandbox's scratch space (the host's /opt
# stays untouched), where the panel user can run them.
PROG=$KUM_KOK/program
install -d -m 755 "$KUM_KOK" "$PROG"
install -m 755 "$PANEL_BIN" "$PROG/panel"
install -m 755 "$AJAN_BIN" "$PROG/ajan"
install -d -m 700 -o norvik-panel -g norvik-panel "$VERI"

pidler=()
bitir() {
  for p in "${pidler[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap bitir EXIT
trap 'exit 0' INT TERM

AJAN_SOCKET=$SOKET AJAN_PANEL_USER=norvik-panel $PROG/ajan 2>>"$KUM_KOK/ajan.log" &
pidler+=($!)

parola=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | cut -c1-16)
# kullanici-ekle reads the password twice from a terminal with echo off, and
# turning echo off discards what was typed ahead: each line goes in only
# after its prompt has appeared.
python3 - "$PROG/panel" "$VERI/panel.db" "$parola" <<'PY'
import os, pty, sys, time
panel, db, parola = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("runuser", ["runuser", "-u", "norvik-panel", "--", "env", "PANEL_DB=" + db, panel, "kullanici-ekle", "admin"])
cikti = b""
def bekle(metin):
    global cikti
    son = time.time() + 30
    while metin.encode() not in cikti:
        if time.time() > son:
            sys.exit("kullanici-ekle: beklenen çıktı gelmedi: " + metin + "\n" + cikti.decode(errors="replace"))
        try:
            cikti += os.read(fd, 1024)
        except OSError:
            break
bekle("Parola (en az")
os.write(fd, (parola + "\n").encode())
bekle("(tekrar)")
os.write(fd, (parola + "\n").encode())
bekle("eklendi")
_, durum = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(durum))
PY

runuser -u norvik-panel -- env PANEL_DB=$VERI/panel.db PANEL_LISTEN=127.0.0.1:47380 \
  PANEL_AJAN_SOCKET=$SOKET $PROG/panel serve 2>>"$KUM_KOK/panel.log" &
pidler+=($!)

cat <<MSG

  NORVIKANT Panel deneme kurulumu hazır.

  Adres:      http://127.0.0.1:47380/giris
  Kullanıcı:  admin
  Parola:     $parola   (tek seferlik; ilk girişte 2FA kurulumu istenir)

  Sitelerin HTTP portu: $KUM_HTTP_PORT
    (ör. curl -H 'Host: example.test' http://127.0.0.1:$KUM_HTTP_PORT/)
  Günlükler: $KUM_KOK/ajan.log, $KUM_KOK/panel.log

  Durdurmak için Ctrl-C.

MSG
wait
