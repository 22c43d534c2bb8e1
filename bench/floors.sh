#!/bin/bash
# Floors benchmark (`make bench-floors`): each speed and memory figure of the wayfindermark program against
# the least the same work costs (a small C program of bench/floors/ doing only that work), as a ratio with
# its target:
#   1. a no-change pass over 1,000,000-line files of five kinds vs scan.c (read in 1 MiB pieces, find
#      every line end): <= 1.25;
#   2. an update of one line at 1K, 1M and 4M lines vs replace.c (read, write a temporary file beside,
#      flush, rename over, flush the folder): <= 1.3;
#   3. the peak memory of that update at 1M and 4M lines vs the file size: <= 2.1;
#   4. 200 and 1000 marked lines whose first candidate is in slow.test (a silent name server) vs one
#      lookup of such a name, onelookup.c, in the same private namespace: <= 1.5; and, with --probe, 50
#      lines whose first candidate's port never answers (a listener whose queue is full) vs one attempt
#      of the same probe timeout at such a port, oneprobe.c: <= 1.5 (root; LOOKUPS=0 skips both);
#   5. the Windows program under Wine vs the native one on 40 MiB and 160 MiB no-change files, each net of
#      its own run on a one-line file: <= 2.0 in every run (the worst run is reported);
#   6. the Windows program's run on a one-line file vs nothing.c built with mingw-w64, both under the same
#      Wine runner: <= 1.2;
#   7. a 10-line file with 100,000 files in the temporary folder (TMPDIR, natively) vs an empty one:
#      <= 1.1.
# Wall times are medians of interleaved runs. Not a test: it prints and exits 0 unless something could not
# run.
#
#   bench/floors.sh [program] [Windows program] [Wine runner]
# also given as TOOL, WINDOWS_PROGRAM and WINE_RUNNER; the defaults are the release presets' programs,
# build/release/tool/wayfindermark and build/windows-release/tool/wayfindermark.exe with
# build/windows-release/wine-run.sh. The release presets make no Wine runner: when there is none, one is
# written from cmake/wine-run.sh.in into the work folder, its prefix in the Windows program's build folder.
# Without a Windows program rows 5 and 6 are skipped. Runs: RUNS (large files, default 7), SMALL_RUNS
# (one-line and 10-line files, default 51), LOOKUP_RUNS (row 4, default 1: its times are
# the resolver's timeouts).
set -u
export LC_ALL=C WINEDEBUG=-all

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-7}
SMALL_RUNS=${SMALL_RUNS:-51}
LOOKUP_RUNS=${LOOKUP_RUNS:-1}
LOOKUPS=${LOOKUPS:-1}
DATA=${DATA:-/work/shared/data/hosts/large}

# --- Helpers --------------------------------------------------------------------------------------

fail() {
    echo "floors: $*" >&2
    exit 1
}

# shellcheck source=bench/timing.sh
. "$ROOT/bench/timing.sh"

mib() { awk -v bytes="$1" 'BEGIN { printf "%.1f MiB", bytes / 1048576 }'; }

# row <what> <the tool's figure> <the floor's name and figure> <ratio> <limit>: one line of the report.
row() {
    printf '%-58s %-22s %-30s ratio %5s  target <= %-4s %s\n' "$1" "$2" "$3" "$4" "$5" "$(verdict "$4" "<=" "$5")"
}

# hosts_file <lines> <line end> [blocks]: hosts lines on standard output, a marked line whose numeric
# first candidate is already its address at every 100,000th line from the 50,000th (ten in a million), so
# that a pass changes nothing; with "blocks", every third line carries an inline comment.
hosts_file() {
    awk -v lines="$1" -v eol="$2" -v blocks="${3:-}" 'BEGIN {
        ORS = eol == "crlf" ? "\r\n" : "\n"
        for (i = 1; i <= lines; i++) {
            if (i % 100000 == 50000) {
                n = int(i / 100000)
                print "10.0." n ".1 marked-" n ".example # Wayfindermark: 10.0." n ".1, 10.1." n ".1"
            } else if (blocks != "" && i % 3 == 0) {
                printf "0.0.0.0 ads%d.example.com # blocked%s", i, ORS
            } else {
                printf "0.0.0.0 tracker-%07d.advertising-network.example%s", i, ORS
            }
        }
    }'
}

# repeated_file <real file>: its lines over and over up to 1,000,000, marked lines placed as hosts_file
# places them.
repeated_file() {
    awk 'BEGIN { lines = 1000000 }
        { line[NR] = $0 }
        END {
            for (i = 1; i <= lines; i++) {
                if (i % 100000 == 50000) {
                    n = int(i / 100000)
                    print "10.0." n ".1 marked-" n ".example # Wayfindermark: 10.0." n ".1, 10.1." n ".1"
                } else {
                    print line[(i - 1) % NR + 1]
                }
            }
        }' "$1"
}

# expect_outcome <start of the message> <command...>: the tool must say what it was meant to do, or it
# would be timed doing something else.
expect_outcome() {
    local wanted=$1 message
    shift
    message=$("$@" | tr -d '\r')
    [[ $message == "$wanted"* ]] || fail "unexpected outcome of $*: $message"
}

# fresh_copy <original> <target>: the file as it was before an update, on disk, before a timed run.
fresh_copy() {
    { cp "$1" "$2" && sync "$2"; } || fail "cannot copy $1"
}

# --- Row 4, inside its namespace ------------------------------------------------------------------

# Run as `FLOORS_LOOKUP_ROW=1 floors.sh <program> <onelookup> <oneprobe>`: re-runs itself in a private
# network namespace with the test name servers and prints the lookup and probe rows.
lookup_rows() {
    local tool=$1 floor=$2 probe_floor=$3 lines run
    # shellcheck source=tests/e2e/namespace.sh disable=SC1091
    . "$ROOT/tests/e2e/namespace.sh"
    enter_namespace "$@"
    # shellcheck disable=SC2119 # no records: the rows need the silent server only
    start_name_servers
    # The rows ask for slow.test names only: the resolver asks the silent server itself, whose buffer takes
    # a burst of a thousand queries, where dnsmasq would drop or refuse some on the way (past its limit of
    # 150 queries in flight it refuses the rest at once, and they would cost nothing).
    printf 'nameserver 127.0.0.2\noptions attempts:%d timeout:%d\n' "$SLOW_ATTEMPTS" "$SLOW_TIMEOUT" \
        >"$WORK/resolv.conf" || fail "cannot point the resolver at the silent server"
    empty_files "$WORK/floor.t" "$WORK/tool-200.t" "$WORK/tool-1000.t"
    for run in $(seq "$LOOKUP_RUNS"); do
        time_us "$floor" "floor-$run.slow.test" >>"$WORK/floor.t"
        for lines in 200 1000; do
            # Names of their own each run, so that no answer (or its absence) is remembered.
            awk -v lines="$lines" -v run="$run" 'BEGIN {
                for (i = 1; i <= lines; i++)
                    printf "10.2.%d.%d slow-%d # Wayfindermark: line-%d-%d-%d.slow.test 10.2.%d.%d\n",
                        i / 250, i % 250 + 1, i, i, lines, run, i / 250, i % 250 + 1
            }' >"$WORK/lookups.hosts"
            time_us "$tool" -f "$WORK/lookups.hosts" >>"$WORK/tool-$lines.t"
            expect_silent_server_asked "line-[0-9]*-$lines-$run" "$lines"
        done
    done
    local floor_us tool_us
    floor_us=$(median <"$WORK/floor.t")
    for lines in 200 1000; do
        tool_us=$(median <"$WORK/tool-$lines.t")
        row "4 lookups, $lines slow.test lines" "tool $(ms "$tool_us")" "onelookup $(ms "$floor_us")" \
            "$(ratio "$tool_us" "$floor_us")" 1.5
    done
    probe_row "$tool" "$probe_floor"
}

# probe_row <program> <oneprobe>: 50 lines whose first candidate, a literal address, has a port that never
# answers, and whose second answers; the lines already hold that address, so every run probes and writes
# nothing.
probe_row() {
    local tool=$1 floor=$2 run floor_us tool_us
    /usr/bin/python3 "$ROOT/tests/e2e/listeners.py" "$WORK/listeners.log" accept:127.0.1.1:8001 \
        full:127.0.1.2:8002 2>"$WORK/listeners.err" &
    NAMESPACE_PIDS+=($!)
    await "${NAMESPACE_PIDS[-1]}" "the listeners" grep -qs ready "$WORK/listeners.log"
    awk 'BEGIN { for (i = 1; i <= 50; i++) printf "127.0.1.1 probed-%d # Wayfindermark: 127.0.1.2:8002 127.0.1.1:8001\n", i }' \
        >"$WORK/probes.hosts"
    empty_files "$WORK/probe-floor.t" "$WORK/probe-tool.t"
    for run in $(seq "$LOOKUP_RUNS"); do
        time_us "$floor" 127.0.1.2 8002 1000 >>"$WORK/probe-floor.t"
        time_us "$tool" --probe -f "$WORK/probes.hosts" >>"$WORK/probe-tool.t"
    done
    floor_us=$(median <"$WORK/probe-floor.t")
    tool_us=$(median <"$WORK/probe-tool.t")
    row "4 probes, 50 lines whose first port never answers" "tool $(ms "$tool_us")" "oneprobe $(ms "$floor_us")" \
        "$(ratio "$tool_us" "$floor_us")" 1.5
}

# expect_silent_server_asked <name pattern> <count>: each name of the run reached the silent server, so
# each cost a timeout and nothing in between answered for it.
expect_silent_server_asked() {
    local asked
    asked=$(awk -v pattern="^$1[.]slow[.]test$" '$2 ~ pattern { print $2 }' "$WORK/silent.log" | sort -u | wc -l)
    [ "$asked" = "$2" ] || fail "the silent server got $asked of the $2 names of a run"
}

if [ -n "${FLOORS_LOOKUP_ROW:-}" ]; then
    lookup_rows "$@"
    exit 0
fi

# --- Programs -------------------------------------------------------------------------------------

TOOL=$(realpath -m "${1:-${TOOL:-$ROOT/build/release/tool/wayfindermark}}")
WINDOWS_PROGRAM=$(realpath -m "${2:-${WINDOWS_PROGRAM:-$ROOT/build/windows-release/tool/wayfindermark.exe}}")
GIVEN_RUNNER=${3:-${WINE_RUNNER:-}}
WINE_RUNNER=${GIVEN_RUNNER:-$ROOT/build/windows-release/wine-run.sh}

[ -x "$TOOL" ] || fail "no program at $TOOL (build the release preset first)"
for tool in awk cc cp sync seq xargs touch /usr/bin/time; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done

WORK=$(mktemp -d /tmp/wayfindermark-floors.XXXXXX) || fail "cannot make a work folder"
trap 'rm -rf "$WORK"' EXIT
# The tool looks through the temporary folder for leftovers of its own: an empty one of ours keeps the
# shared /tmp out of every row but the one about it.
mkdir "$WORK/tmp-empty" "$WORK/tmp-full"
export TMPDIR=$WORK/tmp-empty

for floor in scan replace onelookup oneprobe; do
    cc -O2 -o "$WORK/$floor" "$ROOT/bench/floors/$floor.c" || fail "cannot build bench/floors/$floor.c"
done

# The Windows rows: the program, a runner (written here from the template when there is none) and the
# mingw-w64 build of nothing.c.
WINE=
RUNNER_NOTE=
NOTHING=
if [ ! -f "$WINDOWS_PROGRAM" ]; then
    WINE_SKIPPED="no Windows program at $WINDOWS_PROGRAM (build the windows-release preset)"
elif [ ! -x "$WINE_RUNNER" ] && [ -n "$GIVEN_RUNNER" ]; then
    WINE_SKIPPED="no Wine runner at $WINE_RUNNER"
else
    WINE=1
    if [ ! -x "$WINE_RUNNER" ]; then
        wine=$(command -v wine64 || command -v wine) || fail "wine is missing"
        prefix=$(dirname "$(dirname "$WINDOWS_PROGRAM")")/wineprefix
        sed -e "s|@NX_WINEPREFIX@|$prefix|" -e "s|@NX_WINE@|$wine|" "$ROOT/cmake/wine-run.sh.in" \
            >"$WORK/wine-run.sh" || fail "cannot write a Wine runner"
        chmod 755 "$WORK/wine-run.sh"
        RUNNER_NOTE=" (none at $WINE_RUNNER: one from cmake/wine-run.sh.in, prefix $prefix)"
        WINE_RUNNER=$WORK/wine-run.sh
    fi
    if command -v x86_64-w64-mingw32-gcc >/dev/null; then
        x86_64-w64-mingw32-gcc -O2 -o "$WORK/nothing.exe" "$ROOT/bench/floors/nothing.c" ||
            fail "cannot build bench/floors/nothing.c"
        NOTHING=$WORK/nothing.exe
    fi
fi

# wine_run <program> <arguments...>: a Windows program under the Wine runner.
wine_run() { "$WINE_RUNNER" "$@"; }

echo "machine: $(nproc) CPUs, kernel $(uname -sr); runs: $RUNS of each large file, $SMALL_RUNS of each" \
    "small one, $LOOKUP_RUNS of the lookups; medians of interleaved runs"
echo "program: $TOOL"
if [ -n "$WINE" ]; then
    echo "Windows program: $WINDOWS_PROGRAM under $WINE_RUNNER$RUNNER_NOTE"
fi

# --- 1. No-change pass ----------------------------------------------------------------------------

hosts_file 1000000 crlf >"$WORK/crlf.hosts"
hosts_file 1000000 lf >"$WORK/lf.hosts"
hosts_file 1000000 lf blocks >"$WORK/blocks.hosts"
KINDS=(crlf lf blocks)
declare -A KIND_NAMES=([crlf]="CR LF hosts" [lf]="LF hosts" [blocks]="block list, # blocked")
for real in "$DATA"/goodbyeads-youtube-adblock.txt "$DATA"/hostsvn-gambling.hosts; do
    [ -f "$real" ] || fail "no real file $real (give DATA=<folder>)"
    name=$(basename "${real%.*}")
    repeated_file "$real" >"$WORK/$name.hosts"
    KINDS+=("$name")
    KIND_NAMES[$name]="$name, repeated"
done
for kind in "${KINDS[@]}"; do
    expect_outcome "No changes" "$TOOL" -f "$WORK/$kind.hosts"
    "$WORK/scan" "$WORK/$kind.hosts" >/dev/null
    empty_files "$WORK/$kind-tool.t" "$WORK/$kind-scan.t"
done
for _ in $(seq "$RUNS"); do
    for kind in "${KINDS[@]}"; do
        time_us "$TOOL" -f "$WORK/$kind.hosts" >>"$WORK/$kind-tool.t"
        time_us "$WORK/scan" "$WORK/$kind.hosts" >>"$WORK/$kind-scan.t"
    done
done
for kind in "${KINDS[@]}"; do
    tool_us=$(median <"$WORK/$kind-tool.t")
    scan_us=$(median <"$WORK/$kind-scan.t")
    row "1 no change 1M lines, ${KIND_NAMES[$kind]}" "tool $(ms "$tool_us")" "scan $(ms "$scan_us")" \
        "$(ratio "$tool_us" "$scan_us")" 1.25
    rm -f "$WORK/$kind.hosts"
done

# --- 2. and 3. Update of one line -----------------------------------------------------------------

# update_file <lines>: CR LF hosts lines with one marked line in the middle whose candidate is not its
# address, so that every run on a fresh copy rewrites it.
update_file() {
    awk -v lines="$1" 'BEGIN {
        ORS = "\r\n"
        for (i = 1; i <= lines; i++) {
            if (i == int(lines / 2))
                print "10.9.9.1 updated.example # Wayfindermark: 10.9.9.2"
            else
                printf "0.0.0.0 tracker-%07d.advertising-network.example%s", i, ORS
        }
    }'
}

MEMORY_ROWS=()
# Each timed run starts from a fresh copy of the file, written and flushed outside the timed part; the
# tool and replace.c take turns on the same path.
for size in 1K:1000 1M:1000000 4M:4000000; do
    label=${size%%:*}
    update_file "${size#*:}" >"$WORK/update.orig"
    target=$WORK/update.hosts
    fresh_copy "$WORK/update.orig" "$target"
    expect_outcome "Hosts file" "$TOOL" -f "$target"
    empty_files "$WORK/update-tool.t" "$WORK/update-replace.t"
    for _ in $(seq "$RUNS"); do
        fresh_copy "$WORK/update.orig" "$target"
        time_us "$TOOL" -f "$target" >>"$WORK/update-tool.t"
        fresh_copy "$WORK/update.orig" "$target"
        time_us "$WORK/replace" "$target" >>"$WORK/update-replace.t"
    done
    tool_us=$(median <"$WORK/update-tool.t")
    replace_us=$(median <"$WORK/update-replace.t")
    row "2 update one line, $label lines" "tool $(ms "$tool_us")" "replace $(ms "$replace_us")" \
        "$(ratio "$tool_us" "$replace_us")" 1.3
    if [ "$label" != 1K ]; then
        fresh_copy "$WORK/update.orig" "$target"
        peak_kib=$(/usr/bin/time -f %M "$TOOL" -f "$target" 2>&1 >/dev/null | tail -n 1)
        size_bytes=$(stat -c %s "$WORK/update.orig")
        MEMORY_ROWS+=("3 peak memory of the update, $label lines|$peak_kib|$size_bytes")
    fi
    rm -f "$WORK/update.orig" "$target"
done
for memory in "${MEMORY_ROWS[@]}"; do
    IFS='|' read -r what peak_kib size_bytes <<<"$memory"
    row "$what" "peak $(mib $((peak_kib * 1024)))" "file size $(mib "$size_bytes")" \
        "$(ratio $((peak_kib * 1024)) "$size_bytes")" 2.1
done

# --- 4. Lookups against the silent name server ----------------------------------------------------

if [ "$LOOKUPS" = 0 ]; then
    echo "4 lookups: skipped (LOOKUPS=0)"
elif [ "$(id -u)" != 0 ]; then
    echo "4 lookups: skipped (needs root for its namespace; LOOKUPS=0 leaves it out)"
else
    FLOORS_LOOKUP_ROW=1 LOOKUP_RUNS=$LOOKUP_RUNS "$BASH" "$0" "$TOOL" "$WORK/onelookup" "$WORK/oneprobe" ||
        fail "the lookup rows could not run"
fi

# --- 5. and 6. The Windows program under Wine -----------------------------------------------------

TINY=$WORK/tiny.hosts
printf '127.0.0.1 localhost\r\n' >"$TINY"

# wine_rows: the Windows program against the native one on large files, each net of its one-line run.
wine_rows() {
    local label lines file native_tiny wine_tiny
    empty_files "$WORK/native-tiny.t" "$WORK/wine-tiny.t"
    for _ in $(seq "$SMALL_RUNS"); do
        time_us "$TOOL" -f "$TINY" >>"$WORK/native-tiny.t"
        time_us wine_run "$WINDOWS_PROGRAM" -f "$TINY" >>"$WORK/wine-tiny.t"
    done
    native_tiny=$(median <"$WORK/native-tiny.t")
    wine_tiny=$(median <"$WORK/wine-tiny.t")
    # About 53 bytes a line.
    for size in 40:$((40 * 1048576 / 53)) 160:$((160 * 1048576 / 53)); do
        label=${size%%:*}
        lines=${size#*:}
        file=$WORK/wine-$label.hosts
        hosts_file "$lines" crlf >"$file"
        expect_outcome "No changes" "$TOOL" -f "$file"
        expect_outcome "No changes" wine_run "$WINDOWS_PROGRAM" -f "$file"
        empty_files "$WORK/native.t" "$WORK/wine.t"
        for _ in $(seq "$RUNS"); do
            time_us "$TOOL" -f "$file" >>"$WORK/native.t"
            time_us wine_run "$WINDOWS_PROGRAM" -f "$file" >>"$WORK/wine.t"
        done
        # Each run's ratio, net of the start-ups: the worst one must meet the target.
        paste "$WORK/wine.t" "$WORK/native.t" |
            awk -v wt="$wine_tiny" -v nt="$native_tiny" '{ print ($1 - wt) / ($2 - nt) }' >"$WORK/ratios"
        local worst median_ratio
        worst=$(sort -g "$WORK/ratios" | tail -n 1)
        median_ratio=$(sort -g "$WORK/ratios" | median)
        row "5 Wine vs native, $(mib "$(stat -c %s "$file")")" \
            "Wine $(ms $(($(median <"$WORK/wine.t") - wine_tiny)))" \
            "native $(ms $(($(median <"$WORK/native.t") - native_tiny)))" "$(ratio "$worst" 1)" 2.0
        echo "    (worst of $RUNS runs; median $(ratio "$median_ratio" 1); start-ups taken away:" \
            "native $(ms "$native_tiny"), Wine $(ms "$wine_tiny"))"
        rm -f "$file"
    done

    if [ -z "$NOTHING" ]; then
        echo "6 start-up under Wine: skipped (no x86_64-w64-mingw32-gcc to build bench/floors/nothing.c)"
        return
    fi
    # The one-line runs above were paired with native ones: these pair them with nothing.exe.
    local nothing_us
    empty_files "$WORK/wine-tiny.t" "$WORK/nothing.t"
    for _ in $(seq "$SMALL_RUNS"); do
        time_us wine_run "$WINDOWS_PROGRAM" -f "$TINY" >>"$WORK/wine-tiny.t"
        time_us wine_run "$NOTHING" >>"$WORK/nothing.t"
    done
    wine_tiny=$(median <"$WORK/wine-tiny.t")
    nothing_us=$(median <"$WORK/nothing.t")
    row "6 start-up under Wine, one-line file" "tool $(ms "$wine_tiny")" "nothing.exe $(ms "$nothing_us")" \
        "$(ratio "$wine_tiny" "$nothing_us")" 1.2
}

if [ -n "$WINE" ]; then
    wine_rows
else
    echo "5, 6 Windows build under Wine: skipped ($WINE_SKIPPED)"
fi

# --- 7. A crowded temporary folder ----------------------------------------------------------------

SMALL=$WORK/small.hosts
hosts_file 9 lf >"$SMALL"
printf '10.0.0.1 server # Wayfindermark: 10.0.0.1, 10.0.0.2\n' >>"$SMALL"
(cd "$WORK/tmp-full" && seq -f 'other-%06g.tmp' 100000 | xargs touch) || fail "cannot fill the temporary folder"
TMPDIR=$WORK/tmp-full expect_outcome "No changes" "$TOOL" -f "$SMALL"
empty_files "$WORK/full.t" "$WORK/empty.t"
for _ in $(seq "$SMALL_RUNS"); do
    TMPDIR=$WORK/tmp-full time_us "$TOOL" -f "$SMALL" >>"$WORK/full.t"
    TMPDIR=$WORK/tmp-empty time_us "$TOOL" -f "$SMALL" >>"$WORK/empty.t"
done
full_us=$(median <"$WORK/full.t")
empty_us=$(median <"$WORK/empty.t")
row "7 100,000 files in TMPDIR, 10 lines" "tool $(ms "$full_us")" "empty TMPDIR $(ms "$empty_us")" \
    "$(ratio "$full_us" "$empty_us")" 1.1
echo "    (natively only: under Wine the temporary folder is the prefix's own, whatever TMP and TEMP say)"
