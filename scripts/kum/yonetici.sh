# shellcheck shell=bash
# The sandbox's small service manager: shared by the systemctl, systemd-run and
# journalctl stand-ins in scripts/kum/bin. Sourced, never run.
#
# State lives under $KUM_SYSTEMD (set by kum.sh):
#   birimler/<unit>        units the sandbox itself provides (nginx, mariadb, php<v>-fpm)
#   yuklu/<unit>           unit definitions as last loaded (daemon-reload or first use)
#   durum/<unit>/          one folder per unit that was ever touched:
#       etkin              enabled (file present)
#       pid, gozcu         main process and the supervisor that waits for it
#       cikis              exit status of the main process (written by the supervisor)
#       son_cikis          "<pid> <status> <1 if a stop asked for it>" of the last run
#                          that ended, also between restarts (Restart=)
#       durduruldu         the stop was asked for (an exit after it is not a failure)
#       calisiyor          oneshot with RemainAfterExit, target, timer: active without a process
#       gecici             definition of a transient unit made by systemd-run
#       zaman_*            Unix times of the state changes
#   gunluk/<unit>.log      output of the unit's processes, in short-iso journal form
#   kilit                  lock taken by every verb that changes state
# Every call of a stand-in is appended to $KUM_SYSTEMCTL_LOG, one line each.
# A verb is made to fail by a flag file $KUM_BOZ_DIZIN/<verb> (every unit) or
# $KUM_BOZ_DIZIN/<verb>@<unit> (that unit), or by KUM_BOZ_<verb>=1 in the
# environment ('-' in the verb written as '_'); a number in the flag file is the
# exit status (default 1).

# A caller that passes an environment of its own (TZ and PATH only, as for
# systemctl show) still reaches the sandbox's state at its fixed place.
if [ -z "${KUM_KOK:-}" ] && [ -d /run/kum/systemd ]; then KUM_KOK=/run/kum; fi
: "${KUM_KOK:?kum: KUM_KOK yok; bu araç yalnızca kum.sh içinde çalışır}"
: "${KUM_SYSTEMD:=$KUM_KOK/systemd}"
: "${KUM_SYSTEMCTL_LOG:=$KUM_KOK/cagrilar.log}"
: "${KUM_BOZ_DIZIN:=$KUM_KOK/boz}"
KUM_CGROUP=${KUM_CGROUP:-/sys/fs/cgroup}
KUM_BETIK_DIZIN=${BASH_SOURCE[0]%/*}

kum_kaydet() { # program args...
  local satir
  printf -v satir '%q ' "$@"
  printf '%s\n' "${satir% }" >>"$KUM_SYSTEMCTL_LOG"
}

kum_kilitle() {
  exec 9>>"$KUM_SYSTEMD/kilit"
  flock 9
}

# Unit name as systemctl completes it: a name without a known suffix is a service.
birim_adi_v() { # name; sets BIRIM_ADI
  case "$1" in
    *.service | *.slice | *.target | *.timer | *.socket | *.path | *.mount | *.scope) BIRIM_ADI=$1 ;;
    *) BIRIM_ADI=$1.service ;;
  esac
}
birim_adi() { birim_adi_v "$1" && printf '%s' "$BIRIM_ADI"; }

# The file that defines unit $1 on disk right now, or nothing. The _v forms
# here set a variable instead of printing: no subshell, so that one `show`
# of many units stays a single process.
birim_kaynak_v() { # unit; sets BIRIM_KAYNAK
  local f
  BIRIM_KAYNAK=""
  for f in "$KUM_SYSTEMD/birimler/$1" "/etc/systemd/system/$1" "$KUM_SYSTEMD/durum/$1/gecici"; do
    [ -f "$f" ] && { BIRIM_KAYNAK=$f; return 0; }
  done
  return 1
}
birim_kaynak() { birim_kaynak_v "$1" && printf '%s' "$BIRIM_KAYNAK"; }

# The definition in force: the loaded copy, loaded on first use like systemd does.
# Warns like systemd when the file changed on disk since it was loaded.
birim_tanim_v() { # unit; sets BIRIM_TANIM
  local u=$1 yuklu=$KUM_SYSTEMD/yuklu/$1
  BIRIM_TANIM=""
  birim_kaynak_v "$u" || true
  if [ -f "$yuklu" ]; then
    # Only a file written after the copy can differ from it.
    if [ -n "$BIRIM_KAYNAK" ] && [ "$BIRIM_KAYNAK" -nt "$yuklu" ] && ! cmp -s "$BIRIM_KAYNAK" "$yuklu"; then
      echo "Warning: The unit file, source configuration file or drop-ins of $u changed on disk. Run 'systemctl daemon-reload' to reload units." >&2
    fi
    BIRIM_TANIM=$yuklu
    return 0
  fi
  [ -n "$BIRIM_KAYNAK" ] || return 1
  mkdir -p "$KUM_SYSTEMD/yuklu"
  cp "$BIRIM_KAYNAK" "$yuklu"
  BD_DOSYA=""
  BIRIM_TANIM=$yuklu
}
birim_tanim() { birim_tanim_v "$1" && printf '%s' "$BIRIM_TANIM"; }

# Reads a unit file into BD (key -> last value; an empty assignment resets)
# and BDC (key -> every value, one per line, for Environment= and the like).
# Lines continued with a backslash are joined. Kept for the process's life:
# a definition does not change while one stand-in runs.
declare -A BD=() BDC=()
BD_DOSYA=""
birim_oku() { # file
  [ "$BD_DOSYA" = "$1" ] && return 0
  BD=() BDC=()
  BD_DOSYA=""
  local satir devam="" ad d
  [ -r "$1" ] || return 0
  BD_DOSYA=$1
  while IFS= read -r satir || [ -n "$satir" ]; do
    satir=${satir%$'\r'}
    if [ -n "$devam" ]; then satir=$devam$satir; devam=""; fi
    if [[ "$satir" == *\\ ]]; then devam="${satir%\\} "; continue; fi
    [[ "$satir" =~ ^[[:space:]]*[#\;] ]] && continue
    [[ "$satir" == *=* ]] || continue
    ad=${satir%%=*}
    d=${satir#*=}
    ad=${ad#"${ad%%[![:space:]]*}"}
    ad=${ad%"${ad##*[![:space:]]}"}
    d=${d#"${d%%[![:space:]]*}"}
    d=${d%"${d##*[![:space:]]}"}
    BD[$ad]=$d
    if [ -n "$d" ]; then BDC[$ad]+=$d$'\n'; else BDC[$ad]=""; fi
  done <"$1"
}

birim_deger() { # file key
  birim_oku "$1"
  printf '%s' "${BD[$2]:-}"
}

birim_degerler() { # file key
  birim_oku "$1"
  printf '%s' "${BDC[$2]:-}"
}

# Splits a command line the way systemd does (quotes, backslashes, $VAR and
# ${VAR} from the given variables, %n/%N/%% specifiers) into KELIMELER.
# Variables come as NAME=VALUE words in the array DEGISKENLER.
komut_bol() { # text unit
  local s=$1 u=$2 i=0 n=${#1} c w="" var=0 tirnak="" ad d
  KELIMELER=()
  while ((i < n)); do
    c=${s:i:1}
    if [ -z "$tirnak" ] && [[ "$c" == [[:space:]] ]]; then
      ((var)) && KELIMELER+=("$w")
      w="" var=0
      ((i++))
      continue
    fi
    var=1
    if [ -z "$tirnak" ] && [[ "$c" == [\'\"] ]]; then
      tirnak=$c
      ((i++))
      continue
    fi
    if [ -n "$tirnak" ] && [ "$c" = "$tirnak" ]; then
      tirnak=""
      ((i++))
      continue
    fi
    if [ "$c" = '\' ] && [ "$tirnak" != "'" ] && ((i + 1 < n)); then
      c=${s:i+1:1}
      case "$c" in n) c=$'\n' ;; t) c=$'\t' ;; esac
      w+=$c
      ((i += 2))
      continue
    fi
    if [ "$c" = '%' ] && ((i + 1 < n)); then
      case "${s:i+1:1}" in
        %) w+='%' ;;
        n) w+=$u ;;
        N) w+=${u%.*} ;;
        p | i) w+=${u%%@*} ;;
        *) w+=${s:i:2} ;;
      esac
      ((i += 2))
      continue
    fi
    if [ "$c" = '$' ] && [ "$tirnak" != "'" ] && ((i + 1 < n)); then
      if [ "${s:i+1:1}" = '$' ]; then
        w+='$'
        ((i += 2))
        continue
      fi
      if [ "${s:i+1:1}" = '{' ]; then
        ad=${s:i+2}
        ad=${ad%%\}*}
        ((i += ${#ad} + 3))
      else
        ad=${s:i+1}
        ad=${ad%%[!A-Za-z0-9_]*}
        if [ -z "$ad" ]; then
          w+='$'
          ((i++))
          continue
        fi
        ((i += ${#ad} + 1))
      fi
      for d in "${DEGISKENLER[@]}"; do
        [ "${d%%=*}" = "$ad" ] && w+=${d#*=}
      done
      continue
    fi
    w+=$c
    ((i++))
  done
  ((var)) && KELIMELER+=("$w")
  return 0
}

# /proc/<pid> names a live process (a zombie counts as gone).
canli() {
  local p=$1 st
  [ -n "$p" ] || return 1
  { read -r st <"/proc/$p/stat"; } 2>/dev/null || return 1
  st=${st##*) }
  [ "${st%% *}" != Z ] && [ "${st%% *}" != X ]
}

# The first line of a small file into a variable, without a subshell;
# nothing when missing.
dosya_oku_v() { # variable file
  local -n _dov=$1
  _dov=""
  [ -f "$2" ] && { read -r _dov <"$2" || true; } 2>/dev/null
  return 0
}
# The same printed, for callers that take it as $(...).
dosya_oku() {
  local satir
  dosya_oku_v satir "$1"
  printf '%s' "$satir"
}

# cgroup folder of a slice name: a-b-c.slice -> a.slice/a-b.slice/a-b-c.slice
dilim_yolu() {
  local s=${1%.slice} yol="" on="" parca
  [ "$s" = "-" ] && { printf '%s' "$KUM_CGROUP"; return; }
  local IFS=-
  for parca in $s; do
    on=${on:+$on-}$parca
    yol+=/$on.slice
  done
  printf '%s%s' "$KUM_CGROUP" "$yol"
}

# Bytes of a systemd size (1024M, 2G, 512K, infinity).
boyut_bayt() {
  local v=$1
  case "$v" in
    "" | infinity) echo max ;;
    *K) echo $((${v%K} * 1024)) ;;
    *M) echo $((${v%M} * 1024 * 1024)) ;;
    *G) echo $((${v%G} * 1024 * 1024 * 1024)) ;;
    *T) echo $((${v%T} * 1024 * 1024 * 1024 * 1024)) ;;
    *[0-9]) echo "$v" ;;
    *) echo max ;;
  esac
}

# A fake cgroup v2 folder with the files resource usage reads. The figures are
# plausible constants; tests write their own values into these files.
cgroup_dosyalari() { # folder [slice unit file]
  local d=$1 f=${2:-} mmax=max mhigh=max cpu="max 100000" pmax=max q
  if [ -n "$f" ] && [ -f "$f" ]; then
    mmax=$(boyut_bayt "$(birim_deger "$f" MemoryMax)")
    mhigh=$(boyut_bayt "$(birim_deger "$f" MemoryHigh)")
    q=$(birim_deger "$f" CPUQuota)
    [ -n "$q" ] && cpu="$((${q%\%} * 1000)) 100000"
    q=$(birim_deger "$f" TasksMax)
    [ -n "$q" ] && pmax=$q
  fi
  mkdir -p "$d"
  [ -e "$d/cpu.stat" ] && return 0
  printf 'cpuset cpu io memory pids\n' >"$d/cgroup.controllers"
  : >"$d/cgroup.procs"
  printf 'usage_usec 1000000\nuser_usec 800000\nsystem_usec 200000\nnr_periods 0\nnr_throttled 0\nthrottled_usec 0\n' >"$d/cpu.stat"
  printf '%s\n' "$cpu" >"$d/cpu.max"
  printf '16777216\n' >"$d/memory.current"
  printf '33554432\n' >"$d/memory.peak"
  printf '%s\n' "$mmax" >"$d/memory.max"
  printf '%s\n' "$mhigh" >"$d/memory.high"
  printf 'low 0\nhigh 0\nmax 0\noom 0\noom_kill 0\noom_group_kill 0\n' >"$d/memory.events"
  printf '0\n' >"$d/memory.swap.current"
  printf 'max\n' >"$d/memory.swap.max"
  printf '3\n' >"$d/pids.current"
  printf '%s\n' "$pmax" >"$d/pids.max"
}

# Creates the cgroup folders of a slice and of its parents.
dilim_olustur() { # slice
  local s=$1 on="" parca f
  [ "$s" = "-.slice" ] && return 0
  local parcalar
  IFS=- read -r -a parcalar <<<"${s%.slice}"
  for parca in "${parcalar[@]}"; do
    on=${on:+$on-}$parca
    f=$(birim_tanim "$on.slice" 2>/dev/null) || f=""
    cgroup_dosyalari "$(dilim_yolu "$on.slice")" "$f"
  done
}

# The slice is gone when no running unit is in it (systemd stops idle slices).
dilim_temizle() { # slice
  local s=$1 d u f
  [ -n "$s" ] || return 0
  case "$s" in norvik*) ;; *) return 0 ;; esac
  for d in "$KUM_SYSTEMD"/durum/*.service; do
    [ -d "$d" ] || continue
    u=${d##*/}
    canli "$(dosya_oku "$d/pid")" || continue
    f=$(birim_tanim "$u" 2>/dev/null) || continue
    [ "$(birim_deger "$f" Slice)" = "$s" ] && return 0
  done
  rm -rf "$(dilim_yolu "$s")"
}

# ActiveState and SubState of a unit into HAL and ALT.
birim_hali() {
  local u=$1 d=$KUM_SYSTEMD/durum/$1 pid cikis gozcu
  HAL=inactive ALT=dead
  case "$u" in
    *.slice)
      [ -d "$(dilim_yolu "$u")" ] && HAL=active ALT=active
      return 0
      ;;
  esac
  [ -d "$d" ] || return 0
  if [ -e "$d/baslatiliyor" ]; then
    HAL=activating ALT=start
    return 0
  fi
  if [ -e "$d/calisiyor" ]; then
    HAL=active ALT=exited
    return 0
  fi
  dosya_oku_v pid "$d/pid"
  [ -n "$pid" ] || { [ -e "$d/basarisiz" ] && HAL=failed ALT=failed; return 0; }
  if canli "$pid"; then
    if [ -e "$d/durduruluyor" ]; then HAL=deactivating ALT=stop-sigterm; else HAL=active ALT=running; fi
    return 0
  fi
  dosya_oku_v cikis "$d/cikis"
  if [ -z "$cikis" ]; then
    # The supervisor is about to restart the service or to write its status.
    dosya_oku_v gozcu "$d/gozcu"
    if canli "$gozcu"; then HAL=activating ALT=auto-restart; fi
    return 0
  fi
  [ -e "$d/basarisiz" ] && { HAL=failed ALT=failed; return 0; }
  if [ -e "$d/durduruldu" ] || [ "$cikis" = 0 ]; then
    return 0
  fi
  HAL=failed ALT=failed
}

birim_aktif_mi() { birim_hali "$1"; [ "$HAL" = active ] || [ "$HAL" = activating ] || [ "$HAL" = deactivating ] || [ "$HAL" = reloading ]; }

# Stand-in for systemd's readiness: a PID file (PIDFile=) appears, or, for
# Type=notify, the main process starts listening on a socket. The process
# dying first is a failed start.
hazir_bekle() { # pid type pidfile
  local pid=$1 tur=$2 pidf=$3 i
  # Type=simple and exec: the start is done once the process exists.
  [ -z "$pidf" ] && [ "$tur" != notify ] && return 0
  local AG_DOSYALARI=(/proc/net/unix /proc/net/tcp)
  [ -r /proc/net/tcp6 ] && AG_DOSYALARI+=(/proc/net/tcp6)
  for ((i = 0; i < 200; i++)); do
    canli "$pid" || return 1
    if [ -n "$pidf" ]; then
      [ -s "$pidf" ] && return 0
    else
      # The main process listens on a socket (unix or TCP).
      if ls -l "/proc/$pid/fd" 2>/dev/null | awk '
          FNR == NR { if (match($0, /socket:\[[0-9]+\]/)) s[substr($0, RSTART + 8, RLENGTH - 9)] = 1; next }
          FILENAME ~ /unix$/ && $4 == "00010000" && ($7 in s) { b = 1 }
          FILENAME ~ /tcp6?$/ && $4 == "0A" && ($10 in s) { b = 1 }
          END { exit !b }' - "${AG_DOSYALARI[@]}" 2>/dev/null; then
        return 0
      fi
    fi
    sleep 0.05
  done
  canli "$pid"
}

# Runs a control command (ExecReload=, ExecStop=) of a unit, its output going
# to the unit's journal; returns the command's status.
denetim_calistir() { # unit command...
  local u=$1 ad=${2##*/} satir
  shift
  "$@" </dev/null 2>&1 9>&- | while IFS= read -r satir || [ -n "$satir" ]; do
    printf '%(%Y-%m-%dT%H:%M:%S%z)T %s %s[%s]: %s\n' -1 "${HOSTNAME:-kum}" "$ad" "$BASHPID" "$satir"
  done >>"$KUM_SYSTEMD/gunluk/$u.log"
  return "${PIPESTATUS[0]}"
}

gunluge_yaz() { # unit message
  printf '%(%Y-%m-%dT%H:%M:%S%z)T %s systemd[1]: %s\n' -1 "${HOSTNAME:-kum}" "$2" >>"$KUM_SYSTEMD/gunluk/$1.log"
}

# Starts unit $1. Returns systemctl's exit status.
birim_baslat() {
  local u=$1 f d=$KUM_SYSTEMD/durum/$1 tur pidf komut kullanici grup dizin r aciklama
  f=$(birim_tanim "$u") || { echo "Failed to start $u: Unit $u not found." >&2; return 5; }
  mkdir -p "$d"
  case "$u" in
    *.slice)
      dilim_olustur "$u"
      date +%s >"$d/zaman_basla"
      return 0
      ;;
    *.service) ;;
    *)
      : >"$d/calisiyor"
      date +%s >"$d/zaman_basla"
      return 0
      ;;
  esac
  birim_hali "$u"
  [ "$HAL" = active ] && return 0
  birim_oku "$f"
  aciklama=${BD[Description]:-}
  tur=${BD[Type]:-simple}
  pidf=${BD[PIDFile]:-}
  komut=${BD[ExecStart]:-}
  [ -n "$komut" ] || { echo "$u has no ExecStart= setting. Refusing." >&2; return 1; }
  kullanici=${BD[User]:-}
  grup=${BD[Group]:-}
  dizin=${BD[WorkingDirectory]:-}
  local ortamlar=${BDC[Environment]:-} ortam_dosyalari=${BDC[EnvironmentFile]:-}
  local rdler=${BD[RuntimeDirectory]:-} rmod=${BD[RuntimeDirectoryMode]:-} dilim=${BD[Slice]:-}

  # The environment systemd gives a service: nothing of the caller's.
  DEGISKENLER=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 INVOCATION_ID="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')")
  if [ -n "$kullanici" ]; then
    local ev
    ev=$(getent passwd "$kullanici" | cut -d: -f6)
    DEGISKENLER+=(USER="$kullanici" LOGNAME="$kullanici" HOME="${ev:-/}" SHELL=/usr/sbin/nologin)
  fi
  local satir ef zorunlu
  while IFS= read -r satir; do
    [ -n "$satir" ] || continue
    komut_bol "$satir" "$u"
    DEGISKENLER+=("${KELIMELER[@]}")
  done <<<"$ortamlar"
  while IFS= read -r ef; do
    [ -n "$ef" ] || continue
    zorunlu=1
    [ "${ef:0:1}" = - ] && { zorunlu=0; ef=${ef:1}; }
    if [ ! -r "$ef" ]; then
      ((zorunlu)) && { echo "Job for $u failed: environment file $ef missing." >&2; gunluge_yaz "$u" "$u: Failed to load environment files: No such file or directory"; : >"$d/basarisiz"; return 1; }
      continue
    fi
    while IFS= read -r satir || [ -n "$satir" ]; do
      [[ "$satir" =~ ^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] || continue
      local ad=${BASH_REMATCH[1]} deger=${BASH_REMATCH[2]}
      if [[ "$deger" =~ ^\"(.*)\"$ ]] || [[ "$deger" =~ ^\'(.*)\'$ ]]; then deger=${BASH_REMATCH[1]}; fi
      DEGISKENLER+=("$ad=$deger")
    done <"$ef"
  done <<<"$ortam_dosyalari"

  # Runtime folders, owned by the service's user like systemd makes them.
  local rd
  for rd in $rdler; do
    mkdir -p "/run/$rd"
    chmod "${rmod:-0755}" "/run/$rd"
    [ -n "$kullanici" ] && chown "$kullanici${grup:+:$grup}" "/run/$rd"
  done

  local onek=""
  [[ "$komut" == [-@:+!]* ]] && { onek=${komut%%[!-@:+!]*}; komut=${komut#"$onek"}; }
  komut_bol "$komut" "$u"
  local argv=("${KELIMELER[@]}")
  if [[ "$onek" == *@* ]]; then
    argv=(bash -c 'exec -a "$0" "$@"' "${argv[1]}" "${argv[0]}" "${argv[@]:2}")
  fi
  local sarici=()
  if [ -n "$kullanici" ]; then
    [ -n "$grup" ] || grup=$(id -gn "$kullanici" 2>/dev/null)
    sarici=(setpriv --reuid="$kullanici" --regid="$grup" --init-groups --)
  fi

  # Cgroup: the slice's folder and the service's own, as systemd would have them.
  local cg=""
  if [[ "$dilim" == norvik* ]]; then
    dilim_olustur "$dilim"
    cg=$(dilim_yolu "$dilim")/$u
    cgroup_dosyalari "$cg"
  fi

  rm -f "$d/pid" "$d/gozcu" "$d/cikis" "$d/son_cikis" "$d/durduruldu" "$d/durduruluyor" "$d/basarisiz" "$d/calisiyor"
  # A PID file a crashed run left would count this start ready at once.
  [ -n "$pidf" ] && rm -f "$pidf"
  : >"$d/baslatiliyor"
  mkdir -p "$KUM_SYSTEMD/gunluk"
  gunluge_yaz "$u" "Starting ${aciklama:-$u}..."
  local yeniden=${BD[Restart]:-no} yeniden_sn=${BD[RestartSec]:-100ms}
  case "$yeniden_sn" in
    *ms) yeniden_sn=$(printf '0.%03d' "${yeniden_sn%ms}") ;;
    *s) yeniden_sn=${yeniden_sn%s} ;;
    *min) yeniden_sn=$((${yeniden_sn%min} * 60)) ;;
  esac
  rm -f "$d/yeniden_sayisi"
  local sinir_sn=${BD[StartLimitIntervalSec]:-10} sinir_sayi=${BD[StartLimitBurst]:-5}
  [[ "$sinir_sn" =~ ^[0-9]+$ ]] || sinir_sn=10
  [[ "$sinir_sayi" =~ ^[0-9]+$ ]] || sinir_sayi=5
  KUM_YENIDEN=$yeniden KUM_YENIDEN_SN=$yeniden_sn KUM_SINIR_SN=$sinir_sn KUM_SINIR_SAYI=$sinir_sayi setsid bash "$KUM_BETIK_DIZIN/gozcu.sh" "$d" "$KUM_SYSTEMD/gunluk/$u.log" "${dizin:--}" \
    env -i "${DEGISKENLER[@]}" "${sarici[@]}" "${argv[@]}" </dev/null >/dev/null 2>&1 9>&- &
  local i pid=""
  for ((i = 0; i < 200; i++)); do
    pid=$(dosya_oku "$d/pid")
    [ -n "$pid" ] && break
    [ -n "$(dosya_oku "$d/cikis")" ] && break
    sleep 0.02
  done
  r=0
  if [ -z "$pid" ] || ! hazir_bekle "$pid" "$tur" "$pidf"; then
    r=1
  fi
  rm -f "$d/baslatiliyor"
  date +%s >"$d/zaman_basla"
  if ((r)); then
    # A start that failed is not retried here (systemd would, until its start
    # limit); let the supervisor record the exit status.
    : >"$d/durduruldu"
    for ((i = 0; i < 100; i++)); do [ -n "$(dosya_oku "$d/cikis")" ] && break; sleep 0.02; done
    : >"$d/basarisiz"
    date +%s >"$d/zaman_bitis"
    gunluge_yaz "$u" "$u: Main process exited, code=exited, status=$(dosya_oku "$d/cikis")/FAILURE"
    gunluge_yaz "$u" "Failed to start ${aciklama:-$u}."
    [ -n "$cg" ] && rm -rf "$cg"
    dilim_temizle "$dilim"
    echo "Job for $u failed because the control process exited with error code." >&2
    echo "See \"systemctl status $u\" and \"journalctl -xeu $u\" for details." >&2
    return 1
  fi
  [ -n "$cg" ] && printf '%s\n' "$pid" >"$cg/cgroup.procs"
  gunluge_yaz "$u" "Started ${aciklama:-$u}."
  return 0
}

# Stops unit $1: ExecStop= when given, else SIGTERM to the main process's group;
# SIGKILL after the unit's TimeoutStopSec= (10 seconds when it sets none).
birim_durdur() {
  local u=$1 f d=$KUM_SYSTEMD/durum/$1 pid komut i dilim=""
  f=$(birim_tanim "$u" 2>/dev/null) || f=""
  if [ -z "$f" ] && [ ! -d "$d" ]; then
    case "$u" in *.slice) ;; *)
      echo "Failed to stop $u: Unit $u not loaded." >&2
      return 5
      ;;
    esac
  fi
  case "$u" in
    *.slice)
      rm -rf "$(dilim_yolu "$u")"
      return 0
      ;;
  esac
  [ -d "$d" ] || return 0
  rm -f "$d/calisiyor" "$d/basarisiz"
  pid=$(dosya_oku "$d/pid")
  # A supervisor waiting to restart the service must not do so any more.
  canli "$(dosya_oku "$d/gozcu")" && : >"$d/durduruldu"
  if canli "$pid"; then
    : >"$d/durduruldu"
    : >"$d/durduruluyor"
    komut=""
    [ -n "$f" ] && komut=$(birim_deger "$f" ExecStop)
    if [ -n "$komut" ]; then
      DEGISKENLER=(MAINPID="$pid")
      komut_bol "${komut#[-@:+!]}" "$u"
      denetim_calistir "$u" "${KELIMELER[@]}" || true
    else
      kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
    fi
    local bekle_sn=10 ts=""
    [ -n "$f" ] && ts=$(birim_deger "$f" TimeoutStopSec)
    case "$ts" in
      *min) ts=${ts%min}; [[ "$ts" =~ ^[0-9]+$ ]] && bekle_sn=$((ts * 60)) ;;
      *s) ts=${ts%s}; [[ "$ts" =~ ^[0-9]+$ ]] && bekle_sn=$ts ;;
      infinity) bekle_sn=86400 ;;
      *) [[ "$ts" =~ ^[0-9]+$ ]] && bekle_sn=$ts ;;
    esac
    # Other verbs go on while the unit stops (a job cleaning up on SIGTERM
    # may itself reload a service), as they do under systemd.
    { [ -e /proc/$$/fd/9 ] && flock -u 9; } 2>/dev/null
    for ((i = 0; i < bekle_sn * 50; i++)); do canli "$pid" || break; sleep 0.02; done
    if canli "$pid"; then
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
      for ((i = 0; i < 100; i++)); do canli "$pid" || break; sleep 0.02; done
    fi
    { [ -e /proc/$$/fd/9 ] && flock 9; } 2>/dev/null
    # Workers left in the group go with the main process (KillMode=control-group).
    kill -KILL -- "-$pid" 2>/dev/null || true
    rm -f "$d/durduruluyor"
    date +%s >"$d/zaman_bitis"
    gunluge_yaz "$u" "Stopped $u."
  fi
  for ((i = 0; i < 250; i++)); do canli "$(dosya_oku "$d/gozcu")" || break; sleep 0.02; done
  if [ -n "$f" ]; then
    local rd pf
    for rd in $(birim_deger "$f" RuntimeDirectory); do rm -rf "/run/${rd:?}"; done
    # Like systemd, the PID file goes with the service: a stale one would
    # count the next start ready before its daemon is up.
    pf=$(birim_deger "$f" PIDFile)
    [ -n "$pf" ] && rm -f "$pf"
    dilim=$(birim_deger "$f" Slice)
    if [[ "$dilim" == norvik* ]]; then
      rm -rf "$(dilim_yolu "$dilim")/${u:?}"
      dilim_temizle "$dilim"
    fi
  fi
  return 0
}

# Whether a verb is told to fail; prints the exit status to use.
boz_mu_v() { # verb [unit]; sets BOZ_KOD
  local v=$1 u=${2:-} f ad
  BOZ_KOD=""
  ad=KUM_BOZ_${v//-/_}
  if [ "${!ad:-}" = 1 ]; then BOZ_KOD=1; return 0; fi
  for f in "$KUM_BOZ_DIZIN/$v${u:+@$u}" "$KUM_BOZ_DIZIN/$v"; do
    if [ -e "$f" ]; then
      dosya_oku_v BOZ_KOD "$f"
      [[ "$BOZ_KOD" =~ ^[0-9]+$ ]] || BOZ_KOD=1
      return 0
    fi
  done
  return 1
}
boz_mu() { boz_mu_v "$@" && echo "$BOZ_KOD"; }
