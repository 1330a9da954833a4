# shellcheck shell=bash
# Free loopback ports for the start scripts (sourced, not run). One look at
# the sockets in use (ss) instead of a helper process per port.
# Ports come from below the kernel's ephemeral range, which the kernel never
# hands out by itself (to outgoing connections or to a bind to port 0), and
# at random, so that scripts starting at the same time rarely pick the same
# one; a port taken all the same is a failed start, which callers retry.
#   free_ports COUNT        COUNT distinct ports free for TCP and UDP, one line
#   free_port_range COUNT   FIRST LAST of COUNT consecutive free ports
#   port_holder PID tcp|udp PORT
#                           whether PID holds PORT (a TCP listener or a bound
#                           UDP socket, IPv4): 0 it does, 1 no one does yet,
#                           2 another process does

# Every local port a TCP or UDP socket holds now (any state), one a line.
_ports_in_use() {
  ss -Htuan 2>/dev/null | awk '{ n = split($5, a, ":"); print a[n] }'
}

# The range to pick from: "LOW HIGH".
_port_window() {
  local low high
  read -r low high < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || { low=32768 high=60999; }
  if [ "$low" -ge 15000 ]; then
    echo "10000 $((low - 1))"
  elif [ "$high" -le 55000 ]; then
    echo "$((high + 1)) 65000"
  else
    echo "10000 65000"
  fi
}

# COUNT ports starting at FIRST are all free (not in the used list).
_ports_free() {
  local first="$1" count="$2" p
  for ((p = first; p < first + count; ++p)); do
    [ -z "${_used[$p]:-}" ] || return 1
  done
}

# Prints the first port of COUNT consecutive free ports.
_pick_ports() {
  local count="$1" low high first _
  read -r low high < <(_port_window)
  for _ in $(seq 1 500); do
    first=$((low + (RANDOM * 32768 + RANDOM) % (high - low + 2 - count)))
    if _ports_free "$first" "$count"; then
      echo "$first"
      return 0
    fi
  done
  echo "free-ports.sh: no free port found" >&2
  return 1
}

free_ports() {
  local count="${1:-1}" port ports=() i
  declare -A _used=()
  while read -r port; do [ -n "$port" ] && _used[$port]=1; done < <(_ports_in_use)
  for ((i = 0; i < count; ++i)); do
    port="$(_pick_ports 1)" || return 1
    _used[$port]=1
    ports+=("$port")
  done
  echo "${ports[*]}"
}

free_port_range() {
  local count="${1:?count}" first port
  declare -A _used=()
  while read -r port; do [ -n "$port" ] && _used[$port]=1; done < <(_ports_in_use)
  first="$(_pick_ports "$count")" || return 1
  echo "$first $((first + count - 1))"
}

port_holder() {
  local pid="$1" proto="$2" port="$3" state inode found=1
  if [ "$proto" = tcp ]; then state=0A; else state=07; fi
  while read -r inode; do
    found=2
    if [ -n "$(find "/proc/$pid/fd" -lname "socket:\[$inode\]" -print -quit 2>/dev/null)" ]; then
      return 0
    fi
  done < <(awk -v p="$(printf ':%04X' "$port")" -v s="$state" \
             '$2 ~ p"$" && $4 == s { print $10 }' "/proc/net/$proto" 2>/dev/null)
  return "$found"
}
