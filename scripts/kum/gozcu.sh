# shellcheck shell=bash
# Supervisor of one service process of the sandbox's service manager: starts
# the command in a process group of its own (so that a stop reaches its
# workers), notes its PID, sends its output to the unit's journal file and
# records its exit status. Started by yonetici.sh with setsid, detached from
# the caller's descriptors.
# Usage: gozcu.sh <state folder> <journal file> <working folder or -> <command...>
d=$1 gunluk=$2 dizin=$3
shift 3

# Nothing of the caller may stay open here: a pipe inherited from the program
# that ran systemctl would keep it waiting for the end of the output.
for fd in /proc/$$/fd/*; do
  n=${fd##*/}
  [[ "$n" =~ ^[0-9]+$ ]] && ((n > 2)) && eval "exec $n>&-" 2>/dev/null
done

onekle() {
  local satir pid="" ad
  ad=${1##*/}
  while IFS= read -r satir || [ -n "$satir" ]; do
    [ -n "$pid" ] || pid=$(cat "$d/pid" 2>/dev/null)
    printf '%(%Y-%m-%dT%H:%M:%S%z)T %s %s[%s]: %s\n' -1 "${HOSTNAME:-kum}" "$ad" "$pid" "$satir"
  done >>"$gunluk"
}

# The program's name for the journal: the first word after env and setpriv.
ad=""
for a in "$@"; do
  case "$a" in
    env | -i | *=* | setpriv | --*) ;;
    *) ad=$a; break ;;
  esac
done

set -m
if [ "$dizin" != - ]; then
  case "$dizin" in
    -*) cd "${dizin#-}" 2>/dev/null || true ;;
    '~') cd ~ || exit 200 ;;
    *) cd "$dizin" || { echo "Changing to the requested working directory failed" | onekle "$ad"; echo 200 >"$d/cikis"; exit 0; } ;;
  esac
fi
# The journal writer reads a FIFO, so that it is not a child of the service
# (the service's own children are its business) and outlives a stop.
# Restart= (always, on-failure, on-abnormal) and RestartSec= come in
# KUM_YENIDEN and KUM_YENIDEN_SN; like systemd, more than KUM_SINIR_SAYI
# (StartLimitBurst=, 5) starts within KUM_SINIR_SN (StartLimitIntervalSec=,
# 10) seconds give up.
boru=$d/cikti.fifo
echo "$$" >"$d/gozcu.tmp" && mv "$d/gozcu.tmp" "$d/gozcu"
baslangiclar=()
while :; do
  rm -f "$boru"
  mkfifo -m 0600 "$boru"
  onekle "$ad" <"$boru" &
  "$@" </dev/null >"$boru" 2>&1 &
  c=$!
  echo "$c" >"$d/pid.tmp" && mv "$d/pid.tmp" "$d/pid"
  wait "$c"
  rc=$?
  # Each run's end, for whoever watches the unit between restarts (the final
  # one also lands in cikis below): "<pid> <status> <1 when a stop asked for it>".
  istendi=0
  [ -e "$d/durduruldu" ] && istendi=1
  echo "$c $rc $istendi" >"$d/son_cikis.tmp" && mv "$d/son_cikis.tmp" "$d/son_cikis"
  if ((!istendi)); then
    if ((rc > 128)); then
      nasil="code=killed, status=$((rc - 128))/$(kill -l $((rc - 128)) 2>/dev/null)"
    elif ((rc == 0)); then
      nasil="code=exited, status=0/SUCCESS"
    else
      nasil="code=exited, status=$rc/FAILURE"
    fi
    printf '%(%Y-%m-%dT%H:%M:%S%z)T %s systemd[1]: %s\n' -1 "${HOSTNAME:-kum}" "${d##*/}: Main process exited, $nasil" >>"$gunluk"
  fi
  # Like systemd ending a service: what the main process left behind in its
  # group goes with it (a wrapper's child would otherwise keep the port).
  kill -KILL -- "-$c" 2>/dev/null
  rm -f "$boru"
  printf '%(%s)T\n' -1 >"$d/zaman_bitis"
  [ -e "$d/durduruldu" ] && break
  case "${KUM_YENIDEN:-no}" in
    always) ;;
    on-failure) ((rc != 0)) || break ;;
    on-abnormal) ((rc > 128)) || break ;;
    *) break ;;
  esac
  simdi=$(printf '%(%s)T' -1)
  yeni=()
  for t in "${baslangiclar[@]}"; do ((simdi - t < ${KUM_SINIR_SN:-10})) && yeni+=("$t"); done
  baslangiclar=("${yeni[@]}" "$simdi")
  ((${#baslangiclar[@]} > ${KUM_SINIR_SAYI:-5})) && break
  printf '%(%Y-%m-%dT%H:%M:%S%z)T %s systemd[1]: %s\n' -1 "${HOSTNAME:-kum}" "${d##*/}: Scheduled restart job, restart counter is at $(($(cat "$d/yeniden_sayisi" 2>/dev/null || echo 0) + 1))." >>"$gunluk"
  sleep "${KUM_YENIDEN_SN:-0.1}"
  [ -e "$d/durduruldu" ] && break
  echo $(($(cat "$d/yeniden_sayisi" 2>/dev/null || echo 0) + 1)) >"$d/yeniden_sayisi"
  printf '%(%s)T\n' -1 >"$d/zaman_basla"
done
echo "$rc" >"$d/cikis.tmp" && mv "$d/cikis.tmp" "$d/cikis"
