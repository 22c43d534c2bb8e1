#!/bin/bash
# Lookup benchmark: update passes over 1, 10 and 50 marked lines whose first candidate fails and whose
# second resolves, the lines looked up one after the other (LookupsInFlight 1) against at the same time
# (the default), with a name server that never answers and with one that answers at once. Inside a
# private network namespace of its own (tests/e2e/namespace.sh), so no lookup leaves this machine.
# Targets: with the silent server, 10 and 50 lines take at most 1.5 times one line, looked up at the same
# time; with the answering server, looking the lines up at the same time is no slower. Not a test: it
# prints wall times and whether each target is met.
#
#   bench/lookups.sh [LookupBench program] [runs with the silent server] [runs with the answering one]
#
# The defaults are build/native/bench/LookupBench, 1 and 201; 0 runs with the silent server leave it out
# (the answering server's figures alone take seconds). The answering server's figures are fractions of a
# millisecond and move with the load of the machine: compare them on a quiet one.
#
# Needs root (for the namespace) and a native build. Each failing candidate costs the resolver's timeout,
# 2 s as in the end-to-end suite (the silent server's passes take about two minutes); with
# DEFAULT_RESOLVER=1 the resolver keeps its own defaults (5 s, two attempts: 10 s a lookup), as on a stock
# machine, and they take about eleven minutes.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH=$(realpath -m "${1:-$ROOT/build/native/bench/LookupBench}")
DEAD_RUNS=${2:-1}
ANSWERING_RUNS=${3:-201}
[ -x "$BENCH" ] || { echo "no program at $BENCH (build the native preset first)" >&2; exit 1; }

# shellcheck source=tests/e2e/namespace.sh
. "$ROOT/tests/e2e/namespace.sh"
enter_namespace "$BENCH" "$DEAD_RUNS" "$ANSWERING_RUNS"
if [ "${DEFAULT_RESOLVER:-0}" = 1 ]; then
    SLOW_TIMEOUT=5
    SLOW_ATTEMPTS=2
fi
start_name_servers --host-record=up.test,203.0.113.1
echo "resolver: timeout $SLOW_TIMEOUT s, $SLOW_ATTEMPTS attempt(s) per failing lookup"
"$BENCH" "$WORK" "$DEAD_RUNS" "$ANSWERING_RUNS"
