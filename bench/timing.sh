# The timing helpers of the benchmark scripts, sourced by each: one run's wall time, the median of a
# series, and how figures and verdicts are printed.
# shellcheck shell=bash

# time_us <command...>: wall time of one run in microseconds, output discarded; a failing run ends the
# script, since its time would be that of something else. The clock is the shell's own, so reading it
# starts no process.
time_us() {
    local start end status
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    status=$?
    end=$EPOCHREALTIME
    if [ "$status" != 0 ]; then
        echo "$(basename "$0"): exit status $status of $*" >&2
        exit 1
    fi
    echo $((${end/[.,]/} - ${start/[.,]/}))
}

# empty_files <file...>: each file there and empty, for the times of a series of runs.
empty_files() {
    local file
    for file; do
        : >"$file"
    done
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ms() { awk -v us="$1" 'BEGIN { printf "%.2f ms", us / 1e3 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# verdict <measured ratio> <op> <limit>
verdict() { awk -v r="$1" -v l="$3" -v op="$2" 'BEGIN { ok = op == "<=" ? r <= l : r >= l; print ok ? "met" : "MISSED" }'; }
