#!/bin/bash
# listening-port.sh LOG [SECONDS]
# Waits up to SECONDS (10) for a helper's first line, "listening on
# 127.0.0.1:PORT", to appear in LOG (the simulator, the process host), and
# prints PORT; exits 1 when it does not come.
log=$1
seconds=${2:-10}
for _ in $(seq $((seconds * 20))); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log" 2>/dev/null | head -1)
  [ -n "$port" ] && { echo "$port"; exit 0; }
  sleep 0.05
done
exit 1
