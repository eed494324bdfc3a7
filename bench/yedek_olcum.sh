#!/usr/bin/env bash
# Backup and restore wall time of the agent's jobs next to bare restic and the
# MariaDB tools on the same data: a site of 10,000 files (200 MB) and a
# database of 100,000 rows. Runs itself inside the sandbox (scripts/kum/kum.sh)
# and prints one line per measurement; it measures, it does not judge.
#
#   bash bench/yedek_olcum.sh            (DERLEME: the build folder, default ./build)
set -euo pipefail
cd "$(dirname "$0")/.."
DERLEME=${DERLEME:-$PWD/build}
export DERLEME
if [ "${1:-}" != ic ]; then
  exec bash scripts/kum/kum.sh --mariadb -- bash "$0" ic
fi
: "${KUM:?yalnız kum.sh içinde çalışır}"

AJAN=$DERLEME/cmd/ajan/ajan
D=olcum.example
N=7
KOK=/srv/sites/$D
DOSYA=${YEDEK_OLCUM_DOSYA:-10000}
SATIR=${YEDEK_OLCUM_SATIR:-100000}

sure() { # command... -> seconds with milliseconds
  local bas son
  bas=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "başarısız: $*" >&2; return 1; }
  son=$(date +%s.%N)
  awk -v a="$bas" -v b="$son" 'BEGIN { printf "%.2f", b - a }'
}

# The site as the agent finds it on disk, and its database.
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
PY
chown -R "site$N:www-data" "$KOK/public"
mariadb -e "CREATE DATABASE site${N}_veri; USE site${N}_veri; CREATE TABLE site${N}_veri.t (id INT PRIMARY KEY, a VARCHAR(100), b INT);
  INSERT INTO site${N}_veri.t SELECT seq, MD5(seq), seq * 7 FROM seq_1_to_$SATIR;"

ortam() { # repository
  mkdir -p /etc/norvik-yedek
  printf 'RESTIC_REPOSITORY=%s\nRESTIC_PASSWORD=olcum\n' "$1" >/etc/norvik-yedek/restic.env
  export RESTIC_REPOSITORY=$1 RESTIC_PASSWORD=olcum RESTIC_CACHE_DIR=/var/cache/restic
  restic init >/dev/null
}

echo "veri: $DOSYA dosya ($(du -sm "$KOK/public" | cut -f1) MB), $SATIR satır"

# Bare tools: a dump and one restic backup of the same paths into a fresh repository.
ortam /srv/depo-yalin
yalin_yedek() {
  rm -rf /srv/yalin-dokum && mkdir -p /srv/yalin-dokum
  mariadb-dump --single-transaction --routines --triggers "site${N}_veri" >/srv/yalin-dokum/veri.sql
  restic backup --json --tag "site:$D" --exclude "$KOK/tmp" "$KOK" /srv/yalin-dokum
}
echo "yedek, yalın restic + mariadb-dump: $(sure yalin_yedek) s"
# What the job does besides: the settings snapshot and the retention step.
yalin_sistem() {
  local yollar=() y
  for y in /etc/norvik-panel /etc/nginx /etc/php /etc/norvik-php /etc/mysql/mariadb.conf.d /etc/ssh/sshd_config.d; do
    [ -e "$y" ] && yollar+=("$y")
  done
  restic backup --json --tag sistem "${yollar[@]}"
  restic forget --group-by tags --prune --keep-last 3 --keep-daily 7 --keep-weekly 4 --keep-monthly 6
}
echo "  + yalın sistem yedeği ve saklama kuralı: $(sure yalin_sistem) s"

# The agent's job (the site, the system snapshot and the retention step).
ortam /srv/depo-ajan
echo "yedek, ajan yedek-al: $(sure "$AJAN" yedek-al) s"
id=$(restic snapshots --json --tag "site:$D" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["id"])')

# Restore of files and databases, bare and by the agent in turns, so that
# both meet the same state of the machine.
yalin_geri() {
  RESTIC_REPOSITORY=/srv/depo-yalin restic restore latest --tag "site:$D" --target /srv/yalin-geri --include "$KOK/public" \
    --include /srv/yalin-dokum
  mariadb "site${N}_veri" </srv/yalin-geri/srv/yalin-dokum/veri.sql
}
TEKRAR=${YEDEK_OLCUM_TEKRAR:-3}
for i in $(seq "$TEKRAR"); do
  rm -rf /srv/yalin-geri && mkdir -p /srv/yalin-geri
  echo "geri yükleme $i, yalın restic restore + mariadb: $(sure yalin_geri) s"
  echo "  + yalın önceki hali dökümü: $(sure mariadb-dump --single-transaction --routines --triggers --databases "site${N}_veri" --result-file=/srv/yalin-oncesi.sql) s"
  rm -rf /srv/yalin-geri /srv/silinen
  echo "geri yükleme $i, ajan geri-yukle hepsi: $(sure "$AJAN" geri-yukle "$id" "$N" "$D" hepsi) s"
done
