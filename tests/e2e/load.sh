#!/bin/bash
# End-to-end cases of the load: another writer cuts the hosts file and writes it anew (as a shell's ">"
# does) while the program reads it. The program must end with the old file's update or the new file's
# bytes, updated or not, and never with a prefix or a mix; it must not fail to read the file either.
#
#   load.sh native <program>
#   load.sh wine <wine-run.sh> <program.exe> <wine prefix>
#
# Runs inside the private namespace of namespace.sh (needs root). LOAD_TRIALS sets the number of times at
# which the writer starts (24 by default, spread over the program's run); at each the program runs twice,
# once to update the file and once as a dry run that lists what it read.
set -u

# shellcheck source=tests/e2e/namespace.sh
. "$(dirname "$0")/namespace.sh"
check_arguments "" "$@"
enter_namespace "$@"
start_name_servers --host-record=office.test,203.0.113.5
choose_program "$@"

TRIALS=${LOAD_TRIALS:-24}

# --- Files ----------------------------------------------------------------------------------------

# hosts_file <lines> <name> <first address> <last address>: a CR LF hosts file whose lines name hosts
# <name>-<number>, between a marked first and a marked last line. 400,000 lines (23 MB) take the
# program long enough to read that the writer's cut and rewrite land inside the read in most trials.
hosts_file() {
    awk -v count="$1" -v name="$2" -v first="$3" -v last="$4" 'BEGIN {
        ORS = "\r\n"
        print first " files.example # Wayfindermark: office.test"
        for (i = 2; i < count; i++)
            printf "0.0.0.0 %s-%07d.advertising-network.example%s", name, i, ORS
        print last " backup.example # Wayfindermark: office.test"
    }'
}

# The new file's lines are longer than the old one's, so that a mix of the two numbers its last line
# otherwise; its marked lines hold other addresses, so that the listed changes tell which file was read.
hosts_file 400000 old 10.0.0.1 10.0.0.3 >"$WORK/old"
hosts_file 300000 renewed 10.0.0.2 10.0.0.4 >"$WORK/new"
for version in old new; do
    sed -e '1s/^10\.0\.0\.[0-9] /203.0.113.5 /' -e '$s/^10\.0\.0\.[0-9] /203.0.113.5 /' "$WORK/$version" \
        >"$WORK/$version.updated"
done
WRITE_PIECE=65536

# --- Trials ---------------------------------------------------------------------------------------

FAILED=0
TRIALS_RUN=0
CASE=$WORK/case
mkdir "$CASE" && chmod 755 "$CASE"
declare -A OUTCOMES=()

failure() {
    echo "FAIL: $1 ($MODE): $2"
    FAILED=$((FAILED + 1))
}

counted() { OUTCOMES[$1]=$((${OUTCOMES[$1]:-0} + 1)); }

# run_with_writer <delay> <arguments...>: the program starts on a copy of the old file with the
# arguments; after <delay> seconds another writer cuts the file and writes the new one into it,
# WRITE_PIECE bytes at a time. MESSAGE is what the program printed, its lines ended by LF.
run_with_writer() {
    local delay=$1 program
    shift
    TRIALS_RUN=$((TRIALS_RUN + 1))
    cp "$WORK/old" "$CASE/hosts"
    (cd "$CASE" && exec "${RUN[@]}" "$@" >"$WORK/out" 2>"$WORK/err") &
    program=$!
    sleep "$delay"
    dd if="$WORK/new" of="$CASE/hosts" bs="$WRITE_PIECE" status=none
    wait "$program"
    MESSAGE=$(tr -d '\r' <"$WORK/out")
}

# Whether the file is the update of a part of the new file that the writer had written: whole pieces of
# it, of which the program updated the first line.
updated_part_of_new() {
    local size
    size=$(stat -c %s "$1")
    [ $(((size - 3) % WRITE_PIECE)) = 0 ] && cmp -s "$1" <(head -c "$size" "$WORK/new.updated")
}

# A run that updates the file. It must end as the old file's update or as the new file, updated or not:
# nothing else, a prefix of the old file least of all.
update_trial() {
    local delay=$1 version
    run_with_writer "$delay" -f hosts
    case "$MESSAGE" in
    "Hosts file hosts updated." | "No changes to hosts required.") ;;
    *) failure "update, writer after ${delay}s" "the program said: $MESSAGE $(cat "$WORK/err")" && return ;;
    esac
    for version in old.updated new new.updated; do
        cmp -s "$CASE/hosts" "$WORK/$version" && counted "$version" && return
    done
    # The writer stalled between the load and the save's check, and went on writing to the replaced file.
    updated_part_of_new "$CASE/hosts" && counted "part of new, updated" && return
    failure "update, writer after ${delay}s" "the file holds $(wc -c <"$CASE/hosts") bytes, none of the allowed results"
}

# A dry run with the changed lines listed: it saves nothing, so what it lists is what it read. That must
# be the whole old file, or the new file as far as the writer had written it: whole, its first line alone,
# or nothing of it yet. A prefix of the old file lists its first line alone; a mix of the two files lists
# the old first line with the new last one, under another number.
dry_run_trial() {
    local delay=$1 would="Hosts file hosts would be updated." change="-> 203.0.113.5 (office.test)"
    run_with_writer "$delay" -n -v -f hosts
    local -A allowed=(
        ["$would"$'\n'"line 1: 10.0.0.1 $change"$'\n'"line 400000: 10.0.0.3 $change"]="dry run: old"
        ["$would"$'\n'"line 1: 10.0.0.2 $change"$'\n'"line 300000: 10.0.0.4 $change"]="dry run: new"
        ["$would"$'\n'"line 1: 10.0.0.2 $change"]="dry run: part of new"
        ["No changes to hosts required."]="dry run: nothing of new yet"
    )
    [ -n "${allowed[$MESSAGE]:-}" ] && counted "${allowed[$MESSAGE]}" && return
    failure "dry run, writer after ${delay}s" "the program said: $MESSAGE $(cat "$WORK/err")"
}

# run_time <file>: microseconds of the program's quickest of three runs on a copy of the file, which it
# updates.
run_time() {
    local start end best=
    for _ in 1 2 3; do
        cp "$1" "$CASE/hosts"
        start=$EPOCHREALTIME
        (cd "$CASE" && exec "${RUN[@]}" -f hosts >"$WORK/out" 2>&1)
        end=$EPOCHREALTIME
        end=$((${end/[.,]/} - ${start/[.,]/}))
        [ -z "$best" ] || [ "$end" -lt "$best" ] && best=$end
    done
    echo "$best"
}

# The writers start spread over the program's run on the old file, from a little before the time a run
# on a one-line file takes (the program's start, which under Wine is most of the run) to its end.
printf '10.0.0.1 files.example # Wayfindermark: office.test\r\n' >"$WORK/small"
SMALL_US=$(run_time "$WORK/small")
RUN_US=$(run_time "$WORK/old")
cmp -s "$CASE/hosts" "$WORK/old.updated" || fatal "the program did not update the untouched file: $(cat "$WORK/out")"
FROM_US=$((SMALL_US * 4 / 5))
[ "$FROM_US" -lt "$RUN_US" ] || FROM_US=0

for i in $(seq 0 $((TRIALS - 1))); do
    delay=$(awk -v from="$FROM_US" -v to="$RUN_US" -v i="$i" -v n="$TRIALS" \
        'BEGIN { printf "%.4f", (from + (to - from) * i / n) / 1e6 }')
    update_trial "$delay"
    dry_run_trial "$delay"
done

summary=""
for result in "${!OUTCOMES[@]}"; do
    summary+="; $result: ${OUTCOMES[$result]}"
done
echo "load ($MODE): writers spread from $((FROM_US / 1000)) to $((RUN_US / 1000)) ms into the run$summary"
echo "$((TRIALS_RUN - FAILED)) passed, $FAILED failed"
[ "$FAILED" = 0 ]
