#!/usr/bin/env bash
# Two ice-peer processes exchange their lines through pipes, complete ICE on
# loopback host candidates and pass data both ways.
set -euo pipefail
TOOL="$2"
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT
mkfifo "$D/to_a" "$D/to_b"
"$TOOL" --controlling --send from-a --timeout 20 < "$D/to_a" > "$D/a.out" 2> "$D/a.err" &
A=$!
"$TOOL" --controlled --send from-b --timeout 20 < "$D/to_b" > "$D/b.out" 2> "$D/b.err" &
B=$!
# Hand each one the other's lines (up to and including the empty line).
exec 3> "$D/to_a" 4> "$D/to_b"
for _ in $(seq 1 200); do
  grep -q '^$' "$D/a.out" 2>/dev/null && grep -q '^$' "$D/b.out" 2>/dev/null && break
  sleep 0.05
done
sed '/^$/q' "$D/a.out" >&4
sed '/^$/q' "$D/b.out" >&3
status=0
wait $A || status=1
wait $B || status=1
exec 3>&- 4>&-
cat "$D/a.out" "$D/a.err" "$D/b.out" "$D/b.err"
[ $status -eq 0 ] || { echo "ice-peer failed"; exit 1; }
grep -q '^received: from-b$' "$D/a.out"
grep -q '^received: from-a$' "$D/b.out"
grep -q '^a=candidate:1 1 UDP [0-9]* 127.0.0.1 [0-9]* typ host$' "$D/a.out"
grep -q '^selected 127.0.0.1:' "$D/a.out"
echo "ok"
