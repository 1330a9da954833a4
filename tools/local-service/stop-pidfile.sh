#!/usr/bin/env bash
# Stops the process named by PIDFILE: SIGTERM, then SIGKILL when it is still
# running after TRIES checks (10 ms apart at first, then 50 ms; default 100).
# Nothing to do when the file is missing or empty, or the process is already
# gone. Always exits 0.
#   stop-pidfile.sh PIDFILE [TRIES]
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -uo pipefail
pidfile="${1:?usage: stop-pidfile.sh PIDFILE [TRIES]}"
tries="${2:-100}"
[ -s "$pidfile" ] || exit 0
pid="$(cat "$pidfile")"
# A server that has ended has closed its ports and files, even while it waits
# as a zombie for whoever adopted it to collect it (which can take seconds).
running() {
  local stat
  kill -0 "$pid" 2>/dev/null || return 1
  read -r stat < "/proc/$pid/stat" 2>/dev/null || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}
kill -TERM "$pid" 2>/dev/null || exit 0
for try in $(seq 1 "$tries"); do
  running || exit 0
  if [ "$try" -le 10 ]; then sleep 0.01; else sleep 0.05; fi
done
kill -KILL "$pid" 2>/dev/null || true
exit 0
