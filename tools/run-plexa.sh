#!/usr/bin/env bash
# Starts the simulated PLC with the demo program on 127.0.0.1 (port 102 when it
# can be bound, else a free port), then the program; stops the simulator when
# the program exits and passes on the program's exit status.
#   tools/run-plexa.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: run-plexa.sh BUILD_DIR}
program="$build/src/qelm-plexa"
[ -x "$program" ] || { echo "run: $program is missing: build first" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the simulator in the background; its "host:port" line lands in $work/sim.out.
start_sim() {  # port
  python3 "$root/tools/plcsim/plcsim.py" --program "$root/tools/plcsim/programs/demo.json" \
    --host 127.0.0.1 --port "$1" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/sim.out" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || { wait "$sim_pid" 2>/dev/null || true; sim_pid=; return 1; }
    sleep 0.1
  done
  echo "run: the simulated PLC did not start within 10 s" >&2
  exit 1
}

start_sim 102 || start_sim 0 || {
  echo "run: the simulated PLC did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
}
address=$(head -1 "$work/sim.out")

cat <<MSG
Simulated PLC (demo program) listening on ${address%:*}, port ${address##*:}.
In the window: type ${address%:*} as the address and ${address##*:} as the port, press Connect,
type in "Search tags..." to filter, click a tag to watch it.
MSG

status=0
"$program" || status=$?
exit "$status"
