#!/bin/bash
# Whole-run benchmark of the wayfindermark program against reference commands, side by side in one run:
#   - a 1,000,000-line CR LF hosts file with ten marked lines (numeric candidates, so no name lookup),
#     nothing to change: the tool vs cmp of the file with a copy of itself (target: within 1.4x) and vs
#     GNU sed rewriting the same marked lines (target: the tool at least 3x faster); peak memory of
#     the tool at most 4x the file size;
#   - a 1,000,000-line CR LF block list with an inline comment on every third line ("# blocked"),
#     nothing to change: the tool vs cmp (target: within 1.4x);
#   - a typical 30-line hosts file: the tool vs cat of it (target: within 2x);
#   - when a Windows build is there: that program under Wine against the native one on both large
#     files, the start-up of a run on a one-line file taken away from each (target: within 2x).
# Wall times are medians of interleaved runs. Not a test: it prints figures and whether each target
# is met.
#
#   bench/whole-run.sh [program] [runs of each large file] [runs of the small file]
#                      [Windows program] [Wine runner]
# The Windows program and its runner may also be given as WINDOWS_PROGRAM and WINE_RUNNER; they default
# to the windows preset's build/windows/tool/wayfindermark.exe and build/windows/wine-run.sh. Without
# them the Wine rows are skipped, and the report says so.
# With PROFILE=1 it also records the tool on the large file with perf and prints where the time goes.
set -u
export LC_ALL=C WINEDEBUG=-all

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=${1:-$ROOT/build/native/tool/wayfindermark}
BIG_RUNS=${2:-11}
SMALL_RUNS=${3:-301}
WINDOWS_PROGRAM=${4:-${WINDOWS_PROGRAM:-$ROOT/build/windows/tool/wayfindermark.exe}}
WINE_RUNNER=${5:-${WINE_RUNNER:-$ROOT/build/windows/wine-run.sh}}
STARTUP_RUNS=${STARTUP_RUNS:-31}
SAMPLE=${SAMPLE:-/work/shared/data/hosts/small/windowsspyblocker-win10-spy.txt}

[ -x "$TOOL" ] || { echo "no program at $TOOL (build the native preset first)" >&2; exit 1; }
for tool in awk cmp sed cat /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

WINE=
if [ -f "$WINDOWS_PROGRAM" ] && [ -x "$WINE_RUNNER" ]; then
    WINE=1
else
    WINE_SKIPPED="no Windows program at $WINDOWS_PROGRAM or no Wine runner at $WINE_RUNNER"
fi

WORK=$(mktemp -d /tmp/wayfindermark-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# wine_tool <arguments...>: the Windows program under Wine.
wine_tool() { "$WINE_RUNNER" "$WINDOWS_PROGRAM" "$@"; }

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

BLOCKS=$WORK/blocks.hosts
awk 'BEGIN {
    ORS = "\r\n"
    for (i = 1; i <= 1000000; i++) {
        if (i % 3 == 0)
            printf "0.0.0.0 ads%d.example.com # blocked%s", i, ORS
        else
            printf "0.0.0.0 ads%d.example.com%s", i, ORS
    }
}' >"$BLOCKS"
cp "$BLOCKS" "$WORK/blocks.copy"

# The trivial run whose time is taken away from the large ones: what every run pays before and after
# reading a file (process and, under Wine, emulator start-up).
TINY=$WORK/tiny.hosts
printf '127.0.0.1 localhost\r\n' >"$TINY"

SMALL=$WORK/small.hosts
if [ -f "$SAMPLE" ]; then
    head -n 29 "$SAMPLE" >"$SMALL"
else
    for i in $(seq 29); do printf '0.0.0.0 host-%d.example\r\n' "$i"; done >"$SMALL"
fi
printf '10.0.0.1 server # Wayfindermark: 10.0.0.1, 10.0.0.2\r\n' >>"$SMALL"

# The tool must find nothing to change in any file, or it would be timed writing.
expect_no_change() {
    local message
    message=$("$@" | tr -d '\r')
    [[ $message == "No changes to "* ]] || { echo "unexpected outcome of $*: $message" >&2; exit 1; }
}
for file in "$BIG" "$BLOCKS" "$SMALL" "$TINY"; do
    expect_no_change "$TOOL" -f "$file"
    [ -z "$WINE" ] || expect_no_change wine_tool -f "$file"
done

SED_SCRIPT='/#.*Wayfindermark:/s/^[^ \t]*([ \t].*#.*Wayfindermark:[ \t,;]*([^ \t,;]+).*)$/\2\1/'

# --- Timing ---------------------------------------------------------------------------------------

# shellcheck source=bench/timing.sh
. "$ROOT/bench/timing.sh"

# Warm the page cache and the binaries before measuring.
"$TOOL" -f "$BIG" >/dev/null
cmp "$BIG" "$WORK/big.copy"
cmp "$BLOCKS" "$WORK/blocks.copy"
sed -E "$SED_SCRIPT" "$BIG" >"$WORK/sed.out"
[ -z "$WINE" ] || wine_tool -f "$BIG" >/dev/null

empty_files "$WORK/tool.t" "$WORK/cmp.t" "$WORK/sed.t" "$WORK/wine.t"
empty_files "$WORK/tool-blocks.t" "$WORK/cmp-blocks.t" "$WORK/wine-blocks.t"
for _ in $(seq "$BIG_RUNS"); do
    time_us "$TOOL" -f "$BIG" >>"$WORK/tool.t"
    time_us cmp "$BIG" "$WORK/big.copy" >>"$WORK/cmp.t"
    time_us sed -E -e "$SED_SCRIPT" -e "w $WORK/sed.out" -n "$BIG" >>"$WORK/sed.t"
    time_us "$TOOL" -f "$BLOCKS" >>"$WORK/tool-blocks.t"
    time_us cmp "$BLOCKS" "$WORK/blocks.copy" >>"$WORK/cmp-blocks.t"
    if [ -n "$WINE" ]; then
        time_us wine_tool -f "$BIG" >>"$WORK/wine.t"
        time_us wine_tool -f "$BLOCKS" >>"$WORK/wine-blocks.t"
    fi
done
tool_big=$(median <"$WORK/tool.t")
cmp_big=$(median <"$WORK/cmp.t")
sed_big=$(median <"$WORK/sed.t")
tool_blocks=$(median <"$WORK/tool-blocks.t")
cmp_blocks=$(median <"$WORK/cmp-blocks.t")

if [ -n "$WINE" ]; then
    wine_big=$(median <"$WORK/wine.t")
    wine_blocks=$(median <"$WORK/wine-blocks.t")
    empty_files "$WORK/tool-tiny.t" "$WORK/wine-tiny.t"
    for _ in $(seq "$STARTUP_RUNS"); do
        time_us "$TOOL" -f "$TINY" >>"$WORK/tool-tiny.t"
        time_us wine_tool -f "$TINY" >>"$WORK/wine-tiny.t"
    done
    tool_tiny=$(median <"$WORK/tool-tiny.t")
    wine_tiny=$(median <"$WORK/wine-tiny.t")
fi

empty_files "$WORK/tool.t" "$WORK/cat.t"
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
echo "  tool / cmp  = $r  (target <= 1.4): $(verdict "$r" "<=" 1.4)"
r=$(ratio "$sed_big" "$tool_big")
echo "  sed / tool  = $r  (target >= 3): $(verdict "$r" ">=" 3)"
r=$(ratio "$((peak_kib * 1024))" "$size")
echo "  peak memory = $peak_kib KiB = $r x the file size (target <= 4): $(verdict "$r" "<=" 4)"
echo "block list: $(wc -l <"$BLOCKS") lines, $(stat -c %s "$BLOCKS") bytes, a comment on every third line," \
    "nothing to change ($BIG_RUNS runs each)"
printf '  %-28s %s\n' "wayfindermark" "$(ms "$tool_blocks")" "cmp with a copy" "$(ms "$cmp_blocks")"
r=$(ratio "$tool_blocks" "$cmp_blocks")
echo "  tool / cmp  = $r  (target <= 1.4): $(verdict "$r" "<=" 1.4)"
echo "small file: $(wc -l <"$SMALL") lines, $(stat -c %s "$SMALL") bytes ($SMALL_RUNS runs each)"
printf '  %-28s %s\n' "wayfindermark" "$(ms "$tool_small")" "cat" "$(ms "$cat_small")"
r=$(ratio "$tool_small" "$cat_small")
echo "  tool / cat  = $r  (target <= 2): $(verdict "$r" "<=" 2)"

# wine_row <name> <native time> <Wine time>: both with the trivial run's time taken away.
wine_row() {
    local native=$(($2 - tool_tiny)) wine=$(($3 - wine_tiny))
    r=$(ratio "$wine" "$native")
    printf '  %-12s native %s, Wine %s: Wine / native = %s  (target <= 2): %s\n' "$1" "$(ms "$native")" \
        "$(ms "$wine")" "$r" "$(verdict "$r" "<=" 2)"
}
if [ -n "$WINE" ]; then
    echo "Windows build under Wine vs the native build, a one-line file's run taken away" \
        "(native $(ms "$tool_tiny"), Wine $(ms "$wine_tiny"), $STARTUP_RUNS runs each)"
    wine_row "large file" "$tool_big" "$wine_big"
    wine_row "block list" "$tool_blocks" "$wine_blocks"
else
    echo "Windows build under Wine: skipped ($WINE_SKIPPED)"
fi

if [ "${PROFILE:-0}" = 1 ]; then
    command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 1; }
    perf record -q --call-graph dwarf -o "$WORK/perf.data" "$TOOL" -f "$BIG" >/dev/null 2>&1
    echo "profile of the tool on the large file (inclusive time per function):"
    perf report -i "$WORK/perf.data" --children --stdio --sort symbol -g none 2>/dev/null |
        grep -v -e '^#' -e '^$' | head -n 40
fi
