#!/usr/bin/env bash
# Mail stage: the agent's mail commands against real Postfix, Dovecot, Rspamd
# and Redis, started once inside the sandbox (kum.sh --posta) for the whole
# mail test program; nginx, PHP-FPM and MariaDB are there for the sites the
# mail belongs to, pebble for the mail certificates. Afterwards no mail server may be left running on the host.
set -euo pipefail
cd "$(dirname "$0")/../.."
DERLEME=${DERLEME:-$PWD/build}
PROGRAM=$DERLEME/tests/ajan/posta_kum/ajan_posta_kum_test
[ -x "$PROGRAM" ] || { echo "program yok: $PROGRAM" >&2; exit 1; }

# Mail servers in the host's own PID namespace (other sandboxes have their own).
surecler() {
  local ns p
  ns=$(readlink /proc/self/ns/pid)
  for p in $( { pgrep -x master; pgrep -x dovecot; pgrep -x rspamd; pgrep -x redis-server; } || true); do
    [ "$(readlink "/proc/$p/ns/pid" 2>/dev/null)" = "$ns" ] && echo "$p"
  done | sort
}
once=$(surecler)

# Rspamd compiles its expressions once; the build folder keeps them for later runs.
export KUM_RSPAMD_ONBELLEK=$DERLEME/kum-rspamd
bash scripts/kum/kum.sh --nginx --php --mariadb --pebble --posta -- "$PROGRAM" --gtest_color=no

kalan=$(comm -13 <(printf '%s\n' "$once") <(surecler))
if [ -n "$kalan" ]; then
  echo "posta: kutudan süreç kaldı:" >&2
  ps -o pid,args -p "$(echo $kalan | tr ' ' ,)" >&2 || true
  exit 1
fi
echo "posta: tamam"
