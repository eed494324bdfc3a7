#!/usr/bin/env bash
# Time-machine wall time: from the start of the preview job (ajan zaman-ac) to
# the moment its state file says ready, next to bare restic restore and a bare
# mariadb load of the same snapshot: a site of 10,000 files (200 MB) and a
# database of 100,000 rows. Runs itself inside the sandbox (scripts/kum/kum.sh)
# and prints one line per measurement; it measures, it does not judge.
#
#   bash bench/zaman_olcum.sh            (DERLEME: the build folder, default ./build)
# ZAMAN_OLCUM_DOSYA and ZAMAN_OLCUM_SATIR choose a smaller scale.
set -euo pipefail
cd "$(dirname "$0")/.."
DERLEME=${DERLEME:-$PWD/build}
export DERLEME
if [ "${1:-}" != ic ]; then
  exec bash scripts/kum/kum.sh --nginx --php --mariadb -- bash "$0" ic
fi
: "${KUM:?yalnız kum.sh içinde çalışır}"

AJAN=$DERLEME/cmd/ajan/ajan
D=olcum.example
N=7
KOK=/srv/sites/$D
DOSYA=${ZAMAN_OLCUM_DOSYA:-10000}
SATIR=${ZAMAN_OLCUM_SATIR:-100000}
DURUM=/var/lib/norvik-yedek/zaman.json

simdi() { date +%s.%N; }
fark() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

useradd --system --no-create-home --shell /usr/sbin/nologin "site$N"
install -d -m 0755 "$KOK"
install -d -m 2750 -o "site$N" -g www-data "$KOK/public"
install -d -m 0700 -o "site$N" -g "site$N" "$KOK/tmp" "$KOK/logs"
python3 - "$KOK/public" "$DOSYA" <<'PY'
import os, sys
kok, n = sys.argv[1], int(sys.argv[2])
boyut = 200 * 1024 * 1024 // n
for i in range(n):
    d = os.path.join(kok, "k%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "d%05d.bin" % i), "wb") as f:
        f.write(os.urandom(boyut))
with open(os.path.join(kok, "wp-config.php"), "w") as f:
    f.write("<?php define('DB_NAME', 'site7_veri'); define('DB_USER', 'site7_veri');\n")
PY
chown -R "site$N:www-data" "$KOK/public"
mariadb -e "CREATE DATABASE site${N}_veri; CREATE USER 'site${N}_veri'@'localhost' IDENTIFIED BY 'olcum-parola';
  USE site${N}_veri; CREATE TABLE site${N}_veri.t (id INT PRIMARY KEY, a VARCHAR(100), b INT);
  INSERT INTO site${N}_veri.t SELECT seq, MD5(seq), seq * 7 FROM seq_1_to_$SATIR;"

mkdir -p /etc/norvik-yedek
printf 'RESTIC_REPOSITORY=/srv/depo\nRESTIC_PASSWORD=olcum\n' >/etc/norvik-yedek/restic.env
export RESTIC_REPOSITORY=/srv/depo RESTIC_PASSWORD=olcum RESTIC_CACHE_DIR=/var/cache/restic
restic init >/dev/null
"$AJAN" yedek-al >/dev/null 2>&1
id=$(restic snapshots --json --tag "site:$D" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["id"])')
echo "veri: $DOSYA dosya ($(du -sm "$KOK/public" | cut -f1) MB), $SATIR satır; yedek ${id:0:8}"

# Bare tools: the same two folders restored, the dump loaded into a new database.
rm -rf /srv/yalin && mkdir -p /srv/yalin
bas=$(simdi)
restic restore "$id" --target /srv/yalin --include "$KOK/public" --include "/var/lib/norvik-yedek/dokum/$D" >/dev/null
ara=$(simdi)
mariadb -e "CREATE DATABASE yalin_veri"
mariadb yalin_veri <"/srv/yalin/var/lib/norvik-yedek/dokum/$D/veri.sql"
son=$(simdi)
echo "yalın: restic restore $(fark "$bas" "$ara") s + mariadb yükleme $(fark "$ara" "$son") s = $(fark "$bas" "$son") s"
rm -rf /srv/yalin
mariadb -e "DROP DATABASE yalin_veri"

# The preview job itself, until its state file says ready; then stopped.
rm -f "$DURUM"
bas=$(simdi)
"$AJAN" zaman-ac "$id" "$N" "$D" 8.2 http://127.0.0.1:47380 >/run/kum/zaman-olcum.log 2>&1 &
is=$!
hazir=0
for _ in $(seq 1 6000); do
  if [ -f "$DURUM" ] && grep -q '"hazir": true' "$DURUM"; then hazir=1; break; fi
  kill -0 "$is" 2>/dev/null || break
  sleep 0.05
done
son=$(simdi)
if ((hazir)); then
  echo "ajan zaman-ac, başlangıçtan hazır olana dek: $(fark "$bas" "$son") s"
else
  echo "ajan zaman-ac hazır olmadı:" && cat /run/kum/zaman-olcum.log "$DURUM" 2>/dev/null || true
fi
bas=$(simdi)
kill -TERM "$is" 2>/dev/null || true
wait "$is" || true
echo "kapanış ve temizlik: $(fark "$bas" "$(simdi)") s"
