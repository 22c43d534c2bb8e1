#!/bin/bash
# Whole-run benchmark of the wayfindermark program against reference commands, side by side in one run:
#   - a 1,000,000-line CR LF hosts file with ten marked lines (numeric candidates, so no name lookup),
#     nothing to change: the tool vs cmp of the file with a copy of itself (target: within 2x) and vs
#     GNU sed rewriting the same marked lines (target: the tool at least 3x faster); peak memory of
#     the tool at most 4x the file size;
#   - a typical 30-line hosts file: the tool vs cat of it (target: within 2x).
# Wall times are medians of interleaved runs. Not a test: it prints figures and whether each target
# is met.
#
#   bench/whole-run.sh [program] [runs of the large file] [runs of the small file]
# With PROFILE=1 it also records the tool on the large file with perf and prints where the time goes.
set -u
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=${1:-$ROOT/build/native/tool/wayfindermark}
BIG_RUNS=${2:-11}
SMALL_RUNS=${3:-301}
SAMPLE=${SAMPLE:-/work/shared/data/hosts/small/windowsspyblocker-win10-spy.txt}

[ -x "$TOOL" ] || { echo "no program at $TOOL (build the native preset first)" >&2; exit 1; }
for tool in awk cmp sed cat /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/wayfindermark-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# --- Inputs ---------------------------------------------------------------------------------------

BIG=$WORK/big.hosts
awk 'BEGIN {
    ORS = "\r\n"
    for (i = 1; i <= 1000000; i++) {
        if (i % 100000 == 50000) {
            n = i / 100000
            printf "10.0.%d.1 marked-%d.example # Wayfindermark: 10.0.%d.1, 10.1.%d.1%s", n, n, n, n, ORS
        } else {
            printf "0.0.0.0 tracker-%07d.advertising-network.example%s", i, ORS
        }
    }
}' >"$BIG"
cp "$BIG" "$WORK/big.copy"

SMALL=$WORK/small.hosts
if [ -f "$SAMPLE" ]; then
    head -n 29 "$SAMPLE" >"$SMALL"
else
    for i in $(seq 29); do printf '0.0.0.0 host-%d.example\r\n' "$i"; done >"$SMALL"
fi
printf '10.0.0.1 server # Wayfindermark: 10.0.0.1, 10.0.0.2\r\n' >>"$SMALL"

# The tool must find nothing to change in either file, or it would be timed writing.
for file in "$BIG" "$SMALL"; do
    message=$("$TOOL" -f "$file")
    [[ $message == "No changes to "* ]] || { echo "unexpected outcome on $file: $message" >&2; exit 1; }
done

SED_SCRIPT='/#.*Wayfindermark:/s/^[^ \t]*([ \t].*#.*Wayfindermark:[ \t,;]*([^ \t,;]+).*)$/\2\1/'

# --- Timing ---------------------------------------------------------------------------------------

# time_us <command...>: wall time of one run in microseconds, output discarded. The clock is the
# shell's own, so reading it starts no process.
time_us() {
    local start end
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    echo $((${end/[.,]/} - ${start/[.,]/}))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ms() { awk -v us="$1" 'BEGIN { printf "%.2f ms", us / 1e3 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# verdict <measured ratio> <op> <limit>
verdict() { awk -v r="$1" -v l="$3" -v op="$2" 'BEGIN { ok = op == "<=" ? r <= l : r >= l; print ok ? "met" : "MISSED" }'; }

# Warm the page cache and the binaries before measuring.
"$TOOL" -f "$BIG" >/dev/null
cmp "$BIG" "$WORK/big.copy"
sed -E "$SED_SCRIPT" "$BIG" >"$WORK/sed.out"

: >"$WORK/tool.t" >"$WORK/cmp.t" >"$WORK/sed.t"
for _ in $(seq "$BIG_RUNS"); do
    time_us "$TOOL" -f "$BIG" >>"$WORK/tool.t"
    time_us cmp "$BIG" "$WORK/big.copy" >>"$WORK/cmp.t"
    time_us sed -E -e "$SED_SCRIPT" -e "w $WORK/sed.out" -n "$BIG" >>"$WORK/sed.t"
done
tool_big=$(median <"$WORK/tool.t")
cmp_big=$(median <"$WORK/cmp.t")
sed_big=$(median <"$WORK/sed.t")

: >"$WORK/tool.t" >"$WORK/cat.t"
for _ in $(seq "$SMALL_RUNS"); do
    time_us "$TOOL" -f "$SMALL" >>"$WORK/tool.t"
    time_us cat "$SMALL" >>"$WORK/cat.t"
done
tool_small=$(median <"$WORK/tool.t")
cat_small=$(median <"$WORK/cat.t")

# --- Memory ---------------------------------------------------------------------------------------

peak_kib=$(/usr/bin/time -f %M "$TOOL" -f "$BIG" 2>&1 >/dev/null | tail -n 1)
size=$(stat -c %s "$BIG")

# --- Report ---------------------------------------------------------------------------------------

lines=$(wc -l <"$BIG")
echo "large file: $lines lines, $size bytes, ten marked lines, nothing to change ($BIG_RUNS runs each)"
printf '  %-28s %s\n' "wayfindermark" "$(ms "$tool_big")" "cmp with a copy" "$(ms "$cmp_big")" \
    "sed on the marked lines" "$(ms "$sed_big")"
r=$(ratio "$tool_big" "$cmp_big")
echo "  tool / cmp  = $r  (target <= 2): $(verdict "$r" "<=" 2)"
r=$(ratio "$sed_big" "$tool_big")
echo "  sed / tool  = $r  (target >= 3): $(verdict "$r" ">=" 3)"
r=$(ratio "$((peak_kib * 1024))" "$size")
echo "  peak memory = $peak_kib KiB = $r x the file size (target <= 4): $(verdict "$r" "<=" 4)"
echo "small file: $(wc -l <"$SMALL") lines, $(stat -c %s "$SMALL") bytes ($SMALL_RUNS runs each)"
printf '  %-28s %s\n' "wayfindermark" "$(ms "$tool_small")" "cat" "$(ms "$cat_small")"
r=$(ratio "$tool_small" "$cat_small")
echo "  tool / cat  = $r  (target <= 2): $(verdict "$r" "<=" 2)"

if [ "${PROFILE:-0}" = 1 ]; then
    command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 1; }
    perf record -q --call-graph dwarf -o "$WORK/perf.data" "$TOOL" -f "$BIG" >/dev/null 2>&1
    echo "profile of the tool on the large file (inclusive time per function):"
    perf report -i "$WORK/perf.data" --children --stdio --sort symbol -g none 2>/dev/null |
        grep -v -e '^#' -e '^$' | head -n 40
fi
