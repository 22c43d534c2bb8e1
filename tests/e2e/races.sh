#!/bin/bash
# End-to-end races: the program against another writer during its lookups and a moment after each of its
# own file events, eight runs of it at once on a bind-mounted and on a plain file, a stop and a kill in the
# middle of its save, and a hard-linked file. Prints a table: for each case the rounds run, those that ended
# with a file that was neither the old, nor the new, nor the other writer's content (torn), and those that
# broke another promise (a change of the other writer lost, a message that does not say what happened, a
# file left behind). A row marked "measured only" shows what a platform cannot prevent and fails nothing.
#
#   races.sh native <program>
#   races.sh wine <wine-run.sh> <program.exe> <wine prefix> <wine> <OtherWriter.exe>
#
# Needs root and what namespace.sh needs. Under Wine every run uses a fresh prefix made inside the
# namespace, so that its server sees the bind mounts. RACES_ONLY=<regular expression> runs only the cases
# whose names match it.
set -u

# shellcheck source=tests/e2e/namespace.sh
. "$(dirname "$0")/namespace.sh"
check_arguments " <wine> <OtherWriter.exe>" "$@"
enter_namespace "$@"
start_name_servers --host-record=a.test,203.0.113.5 --host-record=b.test,203.0.113.6
choose_program "$@"
WATCH="$(cd "$(dirname "$0")" && pwd)/watch.py"
LATE_WRITER="$(cd "$(dirname "$0")" && pwd)/late-writer.py"

if [ "$MODE" = wine ]; then
    WINE=$5
    OTHER_WRITER=$(realpath "$6")
    [ -f "$OTHER_WRITER" ] || fatal "no other writer $6"
    export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Address-space randomisation off, as wine-run.sh has it.
    START_WINE=(setarch "$(uname -m)" -R "$WINE")
    RUN=("${START_WINE[@]}" "$(realpath "$3")")
    trap '"$(dirname "$WINE")/wineserver" -k 2>/dev/null; leave_namespace' EXIT
    "${START_WINE[@]}" wineboot --init >/dev/null 2>&1 || fatal "cannot make a Wine prefix"
    OWN_LEAD=
    LOST_ROUNDS=20 TOGETHER_ROUNDS=100 STOP_ROUNDS=0 KILL_ROUNDS=10 LATE_ROUNDS=150 LATE_LINUX_ROUNDS=75
    EMPTIED_ROUNDS=10
else
    OWN_LEAD=.
    LOST_ROUNDS=20 TOGETHER_ROUNDS=200 STOP_ROUNDS=20 KILL_ROUNDS=10 LATE_ROUNDS=300
fi
# The names of the program's own files beside hosts: hidden on POSIX, plain on Windows.
TEMP_GLOB="${OWN_LEAD}hosts.*.tmp"
COPY_GLOB="${OWN_LEAD}hosts.*.orig"
PART_GLOB="${OWN_LEAD}hosts.*.part"
BACKUP_GLOB="${OWN_LEAD}hosts.*.bak"
LOCK_NAME="${OWN_LEAD}hosts.lock"
RUNS_AT_ONCE=8

# --- The table ------------------------------------------------------------------------------------

TABLE=()
FAILED=0

# record <case> <rounds> <torn> <broken> [measured]: a measured row is shown and never fails the suite.
record() {
    TABLE+=("$(printf '%-66s %7d %6d %7d%s' "$1" "$2" "$3" "$4" "${5:+  measured only}")")
    if [ -z "${5:-}" ] && { [ "$3" != 0 ] || [ "$4" != 0 ]; }; then
        FAILED=$((FAILED + 1))
    fi
}

# A round that broke a promise says how, for the first few of a case.
NOTES=0
note() {
    NOTES=$((NOTES + 1))
    [ "$NOTES" -le 5 ] && echo "    $*"
    return 0
}

selected() {
    [[ $1 =~ ${RACES_ONLY:-.} ]] || return 1
    echo "--- $1 ($MODE)"
    NOTES=0
}

# run_program <folder> <out> <err> <args...>: the program, in the folder, in the foreground.
run_program() {
    local folder=$1 out=$2 err=$3
    shift 3
    (cd "$folder" && exec "${RUN[@]}" "$@" >"$out" 2>"$err")
}

# start_program <folder> <out> <err> <args...>: the same in the background; PROGRAM is its process id,
# the program's own, so that a signal sent to it reaches the program.
start_program() {
    local folder=$1 out=$2 err=$3
    shift 3
    (cd "$folder" && exec "${RUN[@]}" "$@" >"$out" 2>"$err") &
    PROGRAM=$!
}

message() {
    # shellcheck disable=SC2059
    printf "$1$EOL" "${@:2}"
}

# same <file> <file>
same() { cmp -s "$1" "$2"; }

# listing <folder>: its names on one line, but the writers' lock file, which a save makes once and leaves.
listing() { ls -A "$1" | grep -vxF "$LOCK_NAME" | tr '\n' ' '; }

# --- Another writer during the lookups ----------------------------------------------------------------

# Each round's marked line asks first for a name of its own in slow.test, which the silent server swallows,
# so the program waits SLOW_TIMEOUT seconds in its lookups; the moment its query reaches the server, the
# test plays the other writer. The pass must then run again on the other writer's content, lookups
# included, and update that.
lost_update() {
    local kind=$1 rounds=$2 case="another writer $3 during the lookups"
    selected "$case" || return 0
    local r folder name torn=0 broken=0
    local -a pids=() acted=()
    for r in $(seq "$rounds"); do
        folder="$WORK/lost-$kind-$r"
        name="r$r-$kind.slow.test"
        mkdir -p "$folder"
        printf '127.0.0.1 localhost\r\n192.0.2.1 box # Wayfindermark: %s 10.0.0.1\r\n' "$name" >"$folder/old"
        printf '127.0.0.1 localhost\r\n10.0.0.1 box # Wayfindermark: %s 10.0.0.1\r\n' "$name" >"$folder/new"
        case "$kind" in
        append)
            { cat "$folder/old" && printf '10.9.9.9 vpn\r\n'; } >"$folder/theirs"
            { cat "$folder/new" && printf '10.9.9.9 vpn\r\n'; } >"$folder/theirs-updated"
            ;;
        *)
            { printf '# rewritten by an installer\r\n' && cat "$folder/old"; } >"$folder/theirs"
            { printf '# rewritten by an installer\r\n' && cat "$folder/new"; } >"$folder/theirs-updated"
            ;;
        esac
        cp "$folder/old" "$folder/hosts"
        start_program "$folder" "$folder/out" "$folder/err" -f hosts
        pids[r]=$PROGRAM
        acted[r]=0
    done
    # Each as soon as its program is in its lookups.
    local pending=$rounds waited=0
    while [ "$pending" -gt 0 ] && [ "$waited" -lt 1500 ]; do
        for r in $(seq "$rounds"); do
            [ "${acted[r]}" = 1 ] && continue
            folder="$WORK/lost-$kind-$r"
            grep -q " r$r-$kind.slow.test$" "$WORK/silent.log" || continue
            case "$kind" in
            append) printf '10.9.9.9 vpn\r\n' >>"$folder/hosts" ;;
            rewrite) cat "$folder/theirs" >"$folder/hosts" ;;
            rename) cp "$folder/theirs" "$folder/hosts.new" && mv "$folder/hosts.new" "$folder/hosts" ;;
            esac
            acted[r]=1
            pending=$((pending - 1))
        done
        sleep 0.02
        waited=$((waited + 1))
    done
    for r in $(seq "$rounds"); do
        wait "${pids[r]}"
        local rc=$? queries
        folder="$WORK/lost-$kind-$r"
        queries=$(grep -c " r$r-$kind.slow.test$" "$WORK/silent.log")
        if same "$folder/hosts" "$folder/theirs-updated"; then
            :
        elif same "$folder/hosts" "$folder/new"; then
            note "round $r: the other writer's change was lost"
            broken=$((broken + 1))
            continue
        elif same "$folder/hosts" "$folder/old" || same "$folder/hosts" "$folder/theirs"; then
            note "round $r: not updated: $(head -c 200 "$folder/out")"
            broken=$((broken + 1))
            continue
        else
            note "round $r: torn: $(od -c "$folder/hosts" | head -n 3 | tr '\n' ' ')"
            torn=$((torn + 1))
            continue
        fi
        message 'Hosts file hosts updated.' >"$folder/expected-out"
        if [ "${acted[r]}" != 1 ] || [ "$rc" != 0 ] || ! same "$folder/out" "$folder/expected-out" ||
            [ -s "$folder/err" ] || [ "$queries" != 2 ] || [ "$(listing "$folder")" != "err expected-out hosts new old out theirs theirs-updated " ]; then
            note "round $r: acted ${acted[r]}, status $rc, $queries lookups, says '$(head -c 200 "$folder/out")', folder: $(listing "$folder")"
            broken=$((broken + 1))
        fi
    done
    record "$case" "$rounds" "$torn" "$broken"
}

# --- Another writer a moment after the program's own file events ---------------------------------

# The events of a save that the other writer acts after, as <event>:<name glob>[:<nth>], in the order a save
# makes them. On the rename path: the load, the temporary file, the check and the switch. In place, where
# the file's own events show under the bind mount's source: the temporary file the rename refused, the
# recovery copy and the rewrite. ReadDirectoryChangesW, under Wine, reports names that come and go and
# writes, no opens or reads; ReplaceFileA moves hosts to its backup name, then the temporary file to hosts.
if [ "$MODE" = native ]; then
    LATE_EVENTS_RENAME=("open:hosts:1" "open:hosts:2" "create:$TEMP_GLOB" "close-write:$TEMP_GLOB"
        "read:hosts:2" "moved-to:hosts")
    LATE_EVENTS_IN_PLACE=("open:source:1" "close-write:$TEMP_GLOB" "delete:$TEMP_GLOB" "create:$PART_GLOB"
        "close-write:$PART_GLOB" "moved-to:$COPY_GLOB" "modify:source:1" "delete:$COPY_GLOB")
else
    LATE_EVENTS_RENAME=("create:$TEMP_GLOB" "modify:$TEMP_GLOB" "moved-from:hosts" "moved-to:$BACKUP_GLOB"
        "moved-to:hosts" "delete:$BACKUP_GLOB")
    LATE_EVENTS_IN_PLACE=("create:$TEMP_GLOB" "delete:$TEMP_GLOB" "create:$PART_GLOB" "moved-to:$COPY_GLOB"
        "modify:source:1" "delete:$COPY_GLOB")
fi
LATE_LINE='10.8.0.1 intranet'

# make_late_files <folder>: the old and new file of a round that shrinks (its marked line loses a byte) and
# of one that grows, each also with the other writer's line after it.
make_late_files() {
    local size old new
    for size in shrink grow; do
        if [ "$size" = shrink ]; then old=192.0.2.1 new=10.0.0.1; else old=10.0.0.1 new=192.0.2.1; fi
        printf '127.0.0.1 localhost\r\n%s box # Wayfindermark: %s\r\n' "$old" "$new" >"$1/$size-old"
        printf '127.0.0.1 localhost\r\n%s box # Wayfindermark: %s\r\n' "$new" "$new" >"$1/$size-new"
        printf '%s\r\n' "$LATE_LINE" | cat "$1/$size-old" - >"$1/$size-old+line"
        printf '%s\r\n' "$LATE_LINE" | cat "$1/$size-new" - >"$1/$size-new+line"
    done
}

# start_late_writer <linux|windows> <folder> <event> <delay> <log>: the other writer, watching the folder
# and ready to append to its hosts; WRITER is its process id.
start_late_writer() {
    local writer=$1 folder=$2 event=$3 delay=$4 log=$5
    if [ "$writer" = linux ]; then
        /usr/bin/python3 "$LATE_WRITER" "$folder" "$folder/hosts" "$event" "$delay" "$LATE_LINE" >"$log" 2>&1 &
    else
        "${START_WINE[@]}" "$OTHER_WRITER" "Z:$folder" "Z:$folder/hosts" "$event" "$delay" "$LATE_LINE" \
            >"$log" 2>&1 &
    fi
    WRITER=$!
    await "$WRITER" "the other writer" grep -qs ready "$log"
}

# late_writer <linux|windows> <rename|inplace> <rounds> [measured]: round after round the program updates a
# small file (in place when it is bind-mounted, as in a container) while the other writer, keyed on one
# event of the save after another, appends a line 0-3 ms after it. The file must end with the program's
# update and the line, or, when the program says it could not write, the old content and the line.
late_writer() {
    local writer=$1 how=$2 rounds=$3 measured=${4:-} case
    case="a ${writer^} writer 0-3 ms after the program's file events, $([ "$how" = rename ] && echo rename path || echo in place)"
    selected "$case" || return 0
    local -a events=("${LATE_EVENTS_RENAME[@]}")
    [ "$how" = inplace ] && events=("${LATE_EVENTS_IN_PLACE[@]}")
    local base="$WORK/late-$writer-$how" r event torn=0 broken=0 lost=0 unwritten=0 missed=0 retried=0
    local -A tried=() failed=()
    mkdir -p "$base"
    make_late_files "$base"
    message 'Hosts file hosts updated.' >"$base/updated"
    message "Can't write hosts file 'hosts'." >"$base/unwritable"
    for r in $(seq "$rounds"); do
        local size delay verdict tries
        event=${events[(r - 1) % ${#events[@]}]}
        # Shrinking and growing take turns after each pass over the events.
        if [ $(((r - 1) / ${#events[@]} % 2)) = 0 ]; then size=shrink; else size=grow; fi
        # Skewed towards short delays, where a save's windows between two calls are: a quarter under 50 us.
        delay=$RANDOM
        delay=$((3000 * delay * delay * delay / 32768 / 32768 / 32768))
        late_round "$writer" "$how" "$base" "$r" "$size" "$event" "$delay"
        verdict=$?
        case "$verdict" in
        1) torn=$((torn + 1)) ;;
        2) broken=$((broken + 1)) lost=$((lost + 1)) ;;
        3) broken=$((broken + 1)) ;;
        esac
        tried[$event]=$((${tried[$event]:-0} + 1))
        [ "$verdict" = 0 ] || failed[$event]=$((${failed[$event]:-0} + 1))
        [ "$WRITTEN" = 3 ] && missed=$((missed + 1))
        tries=$(tr -d '\r' <"$base/r$r/writer" | sed -n 's/.*, \([0-9]*\) tries$/\1/p')
        [ "${tries:-1}" -gt 1 ] && retried=$((retried + 1))
        grep -qs "^Can't write" "$base/r$r/out" && unwritten=$((unwritten + 1))
        rm -rf "$base/r$r"
    done
    for event in "${events[@]}"; do
        [ -n "${failed[$event]:-}" ] && echo "    after $event: ${failed[$event]} of ${tried[$event]} rounds went wrong"
    done
    [ "$lost" = 0 ] || echo "    $lost rounds lost the other writer's line"
    [ "$unwritten" = 0 ] || echo "    $unwritten rounds found the save overtaken until the program gave up and wrote nothing"
    [ "$retried" = 0 ] || echo "    in $retried rounds the other writer found the file in use and tried again"
    # An event that never came shows nothing; most must.
    [ "$missed" = 0 ] || echo "    in $missed rounds the other writer's event never came"
    if [ $((missed * 2)) -gt "$rounds" ]; then
        note "the other writer's event came in only $((rounds - missed)) of $rounds rounds"
        broken=$((broken + 1))
    fi
    record "$case" "$rounds" "$torn" "$broken" "$measured"
}

# late_round <writer> <rename|inplace> <case folder> <round> <shrink|grow> <event> <delay>: one round, in
# <case folder>/r<round>/etc; WRITTEN is the other writer's exit status (3: its event never came). Returns 0
# when it went well, 1 when the file is torn, 2 when the other writer's line was lost, 3 when another
# promise was broken.
late_round() {
    local writer=$1 how=$2 base=$3 folder="$3/r$4" fixtures="$3/$5" event=$6 delay=$7
    local etc="$folder/etc" file="$folder/etc/hosts" expected_left="hosts " rc left content kind wanted said
    mkdir -p "$etc"
    if [ "$how" = inplace ]; then
        # The source beside the mount point, so that the file's own events show in the folder watched.
        file="$etc/source" expected_left="hosts source "
        cp "$fixtures-old" "$file" && : >"$etc/hosts"
        mount --bind "$file" "$etc/hosts" || fatal "cannot bind-mount $etc/hosts"
    else
        cp "$fixtures-old" "$file"
    fi
    start_late_writer "$writer" "$etc" "$event" "$delay" "$folder/writer"
    run_program "$etc" "$folder/out" "$folder/err" -f hosts
    rc=$?
    left=$(ls -A "$etc" | grep -vxF "$LOCK_NAME" | tr '\n' ' ')
    : >"$etc/ended"
    wait "$WRITER"
    WRITTEN=$?
    [ "$how" = inplace ] && umount "$etc/hosts"

    local round="round $4 ($5, $event +$delay us)"
    said="status $rc, says '$(head -c 200 "$folder/out" | tr -d '\r')', left beside the file: $left"
    content=torn
    for kind in old new old+line new+line; do
        same "$file" "$fixtures-$kind" && content=$kind
    done
    if [ "$content" = torn ]; then
        note "$round: torn: $(sed -n l "$file" | tr '\n' ' ')$said"
        return 1
    fi
    if [ "$WRITTEN" != 0 ] && [ "$WRITTEN" != 3 ]; then
        note "$round: the other writer ended with status $WRITTEN: $(head -c 200 "$folder/writer")"
        return 3
    fi
    # What the file must hold: the update when the program says it made it, the line when it was appended.
    if [ "$rc" = 0 ] && same "$folder/out" "$base/updated"; then
        wanted=new
    elif [ "$rc" = "$FAILURE_STATUS" ] && [ "$WRITTEN" = 0 ] && same "$folder/out" "$base/unwritable"; then
        wanted=old
    else
        note "$round: $said, and the file holds $content"
        return 3
    fi
    [ "$WRITTEN" = 0 ] && wanted+=+line
    if [ "$content" != "$wanted" ]; then
        if [ "$content+line" = "$wanted" ]; then
            note "$round: the other writer's line was lost: $said"
            return 2
        fi
        note "$round: $said, but the file holds $content"
        return 3
    fi
    if [ -s "$folder/err" ] || [ "$left" != "$expected_left" ]; then
        note "$round: $said; $(head -c 200 "$folder/err")"
        return 3
    fi
    return 0
}

# --- The name empty during the switch (Windows) ----------------------------------------------------

# ReplaceFileA moves the file to its backup name before it moves the new one to the name. A writer that
# makes the name anew in that moment (a >> append, an agent that recreates a missing hosts file) keeps its
# file; the run then says that it could not put the file back and names its copies of the earlier and of
# the new content, and so does every later run, which removes neither while the file differs from them.
# found_sentence <output> <sentence start> <glob of the copy>: the copy the sentence names, if it is there.
found_sentence() {
    tr -d '\r' <"$1" | grep -o "$2 in '[^']*'" | sed "s/^.* in '\(.*\)'$/\1/" | grep -E "${3//\*/.*}$" | head -n 1
}

name_emptied() {
    local rounds=$1 case="another writer makes the name anew while the switch has it empty"
    selected "$case" || return 0
    local base="$WORK/emptied" r hits=0 torn=0 broken=0
    mkdir -p "$base"
    make_late_files "$base"
    printf '%s\r\n' "$LATE_LINE" >"$base/theirs"
    message "Can't write hosts file 'hosts', and it could not be put back as it was." | tr -d '\r\n' >"$base/damaged"
    for r in $(seq "$rounds"); do
        local etc="$base/r$r" rc run bak tmp
        mkdir -p "$etc" && cp "$base/shrink-old" "$etc/hosts"
        start_late_writer linux "$etc" "moved-from:hosts" 0 "$etc.writer"
        run_program "$etc" "$etc.out" "$etc.err" -f hosts
        rc=$?
        : >"$etc/ended"
        wait "$WRITER"
        rm -f "$etc/ended"
        # A writer that came before or after the empty name appended to a whole file, as another case shows.
        if ! same "$etc/hosts" "$base/theirs"; then
            same "$etc/hosts" "$base/shrink-new+line" || same "$etc/hosts" "$base/shrink-old+line" ||
                { note "round $r: torn: $(sed -n l "$etc/hosts" | tr '\n' ' ')" && torn=$((torn + 1)); }
            continue
        fi
        hits=$((hits + 1))
        for run in 0 1 2; do
            if [ "$run" -gt 0 ]; then
                run_program "$etc" "$etc.out" "$etc.err" -f hosts
                rc=$?
            fi
            bak=$(found_sentence "$etc.out" "A save that did not finish left a copy of the earlier content" "$BACKUP_GLOB")
            tmp=$(found_sentence "$etc.out" "A save that did not finish left its new content" "$TEMP_GLOB")
            if [ "$run" = 0 ] && { [ "$rc" != "$FAILURE_STATUS" ] || ! grep -qF "$(cat "$base/damaged")" "$etc.out"; }; then
                note "round $r: the run that lost the name says (status $rc): $(head -c 300 "$etc.out")"
                broken=$((broken + 1))
                break
            fi
            if [ -z "$bak" ] || [ -z "$tmp" ]; then
                note "round $r, run $run: the copies are not both named: $(head -c 400 "$etc.out")"
                broken=$((broken + 1))
                break
            fi
            if ! same "$etc/$(basename "${bak//\\//}")" "$base/shrink-old" ||
                ! same "$etc/$(basename "${tmp//\\//}")" "$base/shrink-new"; then
                note "round $r, run $run: the copies do not hold the earlier and the new content: $(listing "$etc")"
                broken=$((broken + 1))
                break
            fi
            same "$etc/hosts" "$base/theirs" || { note "round $r, run $run: the writer's file changed" && broken=$((broken + 1)) && break; }
        done
    done
    # A writer that never found the name empty shows nothing; some must.
    if [ "$hits" = 0 ]; then
        note "the writer never found the name empty in $rounds rounds"
        broken=$((broken + 1))
    else
        echo "    the writer made the name anew in $hits of $rounds rounds"
    fi
    record "$case" "$rounds" "$torn" "$broken"
}

# --- Runs of the program at once ------------------------------------------------------------------

# Runs at once that find different addresses, as two runs at a network change may: the candidate of the
# marked lines is "flip", which HOSTALIASES makes a.test for the odd runs and b.test for the even ones.
# Every 10,000th of 100,000 lines is marked and changes (few lookups, a file that takes a while to write),
# and the file grows in odd rounds and shrinks in even ones, so that writes of two runs that interleave
# leave a file that is neither run's.
make_together_files() {
    echo "flip a.test" >"$WORK/aliases-a"
    echo "flip b.test" >"$WORK/aliases-b"
    local address
    for address in 192.0.2.1 203.0.113.255 203.0.113.5 203.0.113.6; do
        /usr/bin/python3 -c '
import sys
address = sys.argv[1].encode()
with open(sys.argv[2], "wb") as out:
    for i in range(100000):
        out.write(b"%s h%d # Wayfindermark: flip\r\n" % (address, i) if i % 10000 == 0 else b"10.1.%d.%d h%d\r\n" % (i // 250, i % 250, i))
' "$address" "$WORK/flip-$address"
    done
}

# one_reason <file>: whether the file is one line that names the program and the file, and gives a reason.
one_reason() {
    [ "$(wc -l <"$1")" = 1 ] && grep -Eq '^wayfindermark: hosts: .+: .+' "$1"
}

# together <bind|plain> <rounds>: RUNS_AT_ONCE runs start together on one file, round after round. Each
# must end saying what it did: updated, nothing to change, or that it could not write because the file
# kept changing under it (under Wine a load may also find the file in use and say it cannot read it). The
# file must then hold what one of them wrote, whole.
together() {
    local how=$1 rounds=$2 case
    case="$RUNS_AT_ONCE runs at once on a $([ "$how" = bind ] && echo bind-mounted || echo plain) file"
    selected "$case" || return 0
    local folder="$WORK/together-$how" file r k torn=0 broken=0 unreadable=0 unwritable=0
    mkdir -p "$folder/etc"
    file="$folder/etc/hosts"
    : >"$file"
    if [ "$how" = bind ]; then
        : >"$folder/source"
        mount --bind "$folder/source" "$file" || fatal "cannot bind-mount $file"
    fi
    message 'Hosts file hosts updated.' >"$folder/updated"
    message 'No changes to hosts required.' >"$folder/unchanged"
    message "Can't write hosts file 'hosts'." >"$folder/unwritable"
    message "Can't read hosts file 'hosts'." >"$folder/unreadable"
    for r in $(seq "$rounds"); do
        local old
        if [ $((r % 2)) = 1 ]; then old="$WORK/flip-192.0.2.1"; else old="$WORK/flip-203.0.113.255"; fi
        cat "$old" >"$file" # in place, so the bind mount stays
        local -a pids=()
        for k in $(seq "$RUNS_AT_ONCE"); do
            HOSTALIASES="$WORK/aliases-$([ $((k % 2)) = 1 ] && echo a || echo b)" \
                start_program "$folder/etc" "$folder/out$k" "$folder/err$k" -f hosts
            pids[k]=$PROGRAM
        done
        local updated=0 bad=''
        for k in $(seq "$RUNS_AT_ONCE"); do
            wait "${pids[k]}"
            local rc=$?
            # A run that wrote nothing says why in one line on standard error; the others say nothing there.
            local reason=''
            [ "$rc" = "$FAILURE_STATUS" ] && one_reason "$folder/err$k" && reason=yes
            if [ -z "$reason" ] && [ -s "$folder/err$k" ]; then
                bad="run $k wrote to standard error: $(head -c 200 "$folder/err$k")"
            elif [ "$rc" = 0 ] && same "$folder/out$k" "$folder/updated"; then
                updated=$((updated + 1))
            elif [ "$rc" = 0 ] && same "$folder/out$k" "$folder/unchanged"; then
                :
            elif [ "$reason" ] && same "$folder/out$k" "$folder/unwritable"; then
                unwritable=$((unwritable + 1))
            elif [ "$MODE" = wine ] && [ "$reason" ] && same "$folder/out$k" "$folder/unreadable"; then
                unreadable=$((unreadable + 1))
            else
                bad="run $k: status $rc, says '$(head -c 200 "$folder/out$k")'"
            fi
        done
        if same "$file" "$WORK/flip-203.0.113.5" || same "$file" "$WORK/flip-203.0.113.6"; then
            [ "$updated" -ge 1 ] || bad="the file was updated, but no run says so"
        elif same "$file" "$old"; then
            [ -n "$bad" ] || bad="no run updated the file"
        else
            note "round $r: torn ($(wc -c <"$file") bytes, $(grep -c 203.0.113.5 "$file") marked lines of a run, $(grep -c 203.0.113.6 "$file") of another, $(wc -l <"$file") lines in all)"
            torn=$((torn + 1))
            continue
        fi
        [ "$(listing "$folder/etc")" = "hosts " ] || bad="left beside the file: $(listing "$folder/etc")"
        if [ -n "$bad" ]; then
            note "round $r: $bad"
            broken=$((broken + 1))
        fi
    done
    [ "$how" = bind ] && umount "$file"
    [ "$unwritable" = 0 ] || echo "    $unwritable runs found the save overtaken by the others again and again and wrote nothing"
    [ "$unreadable" = 0 ] || echo "    $unreadable runs found the file in use while loading it and said they cannot read it"
    record "$case" "$rounds" "$torn" "$broken"
}

# --- A stop or a kill in the middle of the save ---------------------------------------------------

# A file large enough that writing it takes a while: a marked first line that changes (and shrinks), then
# a million plain lines.
make_big_files() {
    /usr/bin/python3 - "$WORK/big-old" "$WORK/big-new" <<'EOF'
import sys
lines = b"".join(b"10.1.%d.%d h%07d\r\n" % (i // 250 % 250, i % 250, i) for i in range(1000000))
open(sys.argv[1], "wb").write(b"192.0.2.1 box # Wayfindermark: 10.0.0.1\r\n" + lines)
open(sys.argv[2], "wb").write(b"10.0.0.1 box # Wayfindermark: 10.0.0.1\r\n" + lines)
EOF
}

# bound_big_file <folder>: the old big file bind-mounted at <folder>/etc/hosts, as in a container.
bound_big_file() {
    mkdir -p "$1/etc"
    cp "$WORK/big-old" "$1/source"
    : >"$1/etc/hosts"
    mount --bind "$1/source" "$1/etc/hosts" || fatal "cannot bind-mount $1/etc/hosts"
}

# A SIGTERM the moment the in-place rewrite writes its first byte waits for the rewrite to end: the file
# holds the new content whole, nothing is left beside it, and the signal then ends the program.
stop_during_rewrite() {
    local rounds=$1 case="SIGTERM during the in-place rewrite"
    selected "$case" || return 0
    local r torn=0 broken=0 missed=0
    for r in $(seq "$rounds"); do
        local folder="$WORK/stop-$r" rc watched
        bound_big_file "$folder"
        start_program "$folder/etc" "$folder/out" "$folder/err" -f hosts
        local pid=$PROGRAM
        /usr/bin/python3 "$WATCH" "$pid" 15 written "$folder/etc/hosts"
        watched=$?
        wait "$pid" 2>/dev/null
        rc=$?
        if same "$folder/etc/hosts" "$WORK/big-new"; then
            if [ "$watched" != 0 ]; then
                missed=$((missed + 1))
            elif [ "$rc" != 143 ]; then
                note "round $r: the stop did not end the program after the rewrite (status $rc)"
                broken=$((broken + 1))
            elif [ "$(listing "$folder/etc")" != "hosts " ]; then
                note "round $r: left beside the file: $(listing "$folder/etc")"
                broken=$((broken + 1))
            fi
        elif same "$folder/etc/hosts" "$WORK/big-old"; then
            note "round $r: the file was not written (status $rc)"
            broken=$((broken + 1))
        else
            note "round $r: torn, status $rc"
            torn=$((torn + 1))
        fi
        umount "$folder/etc/hosts"
        rm -rf "$folder"
    done
    # A stop that never came during the rewrite shows nothing; most must.
    if [ $((missed * 2)) -gt "$rounds" ]; then
        note "the stop came during the rewrite in only $((rounds - missed)) of $rounds rounds"
        broken=$((broken + 1))
    fi
    record "$case" "$rounds" "$torn" "$broken"
}

# The next run after a kill: removes the dead run's temporary file, says where a recovery copy is (and
# keeps it), and otherwise says what it did in its one message.
# check_next_run <folder of the file> <folder for output> <round>; returns 1 when a promise was broken.
check_next_run() {
    local etc=$1 folder=$2 r=$3 copy rc said run expected=
    copy=$(cd "$etc" && ls -A | grep -E "^${COPY_GLOB//\*/.*}$" | head -n 1)
    # A copy that the file holds exactly is only a copy, and goes quietly; any other stays, named with what
    # the file holds, by every run until it is gone.
    if [ -n "$copy" ] && same "$etc/hosts" "$WORK/big-old"; then
        copy=
    elif [ -n "$copy" ] && same "$etc/hosts" "$WORK/big-new"; then
        expected=" A save left a copy of the earlier content in '*$copy'; the file holds the new content that save wrote."
    elif [ -n "$copy" ]; then
        expected=" A save that did not finish left a copy of the earlier content in '*$copy'; the file may be incomplete or changed since."
    fi
    for run in 1 2; do
        run_program "$etc" "$folder/out2" "$folder/err2" -f hosts
        rc=$?
        said=$(head -n 1 "$folder/out2" | tr -d '\r')
        if [ "$rc" != 0 ] || [ -s "$folder/err2" ]; then
            note "round $r: next run $run: status $rc, says '$said' $(head -c 200 "$folder/err2")"
            return 1
        fi
        if [ -n "$copy" ]; then
            # shellcheck disable=SC2053 # the expected sentence is a pattern
            if [[ $said != *$expected ]]; then
                note "round $r: next run $run does not name the recovery copy $copy as expected: '$said'"
                return 1
            fi
            [ -f "$etc/$copy" ] || { note "round $r: next run $run removed the recovery copy" && return 1; }
            same "$etc/$copy" "$WORK/big-old" || { note "round $r: the recovery copy is not the old file" && return 1; }
        elif [[ $said == *"left a copy"* ]]; then
            note "round $r: next run $run names a copy that is not there: '$said'"
            return 1
        fi
    done
    [ -n "$copy" ] && rm -f "$etc/$copy"
    if [ "$(listing "$etc")" != "hosts " ]; then
        note "round $r: left beside the file after the next run: $(listing "$etc")"
        return 1
    fi
    same "$etc/hosts" "$WORK/big-new" || [ -n "$copy" ] || { note "round $r: the next run did not update the file" && return 1; }
    return 0
}

# kill_during <temporary|rewrite> <rounds>: SIGKILL once the temporary file appears (the rename path), or
# the moment the in-place rewrite writes its first byte. The file is the old or the new one whole, or, in
# place only, torn with a recovery copy of the old bytes beside it; the next run cleans up and names the
# copy.
kill_during() {
    local when=$1 rounds=$2 case
    if [ "$when" = temporary ]; then case="SIGKILL while the temporary file is written"; else case="SIGKILL during the in-place rewrite"; fi
    selected "$case" || return 0
    local r torn=0 broken=0 hits=0 copied=0
    for r in $(seq "$rounds"); do
        local folder="$WORK/kill-$when-$r" etc watched pid
        etc="$folder/etc"
        if [ "$when" = temporary ]; then
            mkdir -p "$etc" && cp "$WORK/big-old" "$etc/hosts"
        else
            bound_big_file "$folder"
        fi
        start_program "$etc" "$folder/out" "$folder/err" -f hosts
        pid=$PROGRAM
        if [ "$when" = temporary ]; then
            /usr/bin/python3 "$WATCH" "$pid" 9 appears "$etc" "$TEMP_GLOB"
        else
            /usr/bin/python3 "$WATCH" "$pid" 9 written "$etc/hosts"
        fi
        watched=$?
        wait "$pid" 2>/dev/null
        [ "$watched" = 0 ] && hits=$((hits + 1))
        if ! same "$etc/hosts" "$WORK/big-old" && ! same "$etc/hosts" "$WORK/big-new"; then
            if [ "$when" = temporary ] || [ -z "$(cd "$etc" && ls -A | grep -E "^${COPY_GLOB//\*/.*}$")" ]; then
                note "round $r: torn without a recovery copy"
                torn=$((torn + 1))
                [ "$when" = rewrite ] && umount "$etc/hosts"
                continue
            fi
            copied=$((copied + 1))
        fi
        check_next_run "$etc" "$folder" "$r" || broken=$((broken + 1))
        [ "$when" = rewrite ] && umount "$etc/hosts"
        rm -rf "$folder"
    done
    if [ $((hits * 2)) -le "$rounds" ]; then
        note "the kill came at its point in only $hits of $rounds rounds"
        broken=$((broken + 1))
    fi
    [ "$copied" = 0 ] || echo "    $copied rounds left a torn file, each with a recovery copy of the old bytes beside it"
    record "$case" "$rounds" "$torn" "$broken"
}

# --- A file with two names ------------------------------------------------------------------------

hard_link() {
    local case="a file with two hard links"
    selected "$case" || return 0
    local folder="$WORK/linked" broken=0 torn=0
    mkdir -p "$folder"
    printf '127.0.0.1 localhost\r\n192.0.2.1 box # Wayfindermark: 10.0.0.1\r\n' >"$folder/hosts"
    printf '127.0.0.1 localhost\r\n10.0.0.1 box # Wayfindermark: 10.0.0.1\r\n' >"$folder/new"
    ln "$folder/hosts" "$folder/other"
    local inode rc
    inode=$(stat -c %i "$folder/hosts")
    run_program "$folder" "$folder/out" "$folder/err" -f hosts
    rc=$?
    message 'Hosts file hosts updated.' >"$folder/expected-out"
    if ! same "$folder/hosts" "$folder/new"; then
        note "the file was not updated: $(head -c 200 "$folder/out")"
        broken=1
    elif ! same "$folder/other" "$folder/new"; then
        note "its other name keeps the old content"
        broken=1
    elif [ "$(stat -c %i "$folder/hosts")" != "$inode" ] || [ "$rc" != 0 ] || ! same "$folder/out" "$folder/expected-out"; then
        note "another file, or status $rc, or says '$(head -c 200 "$folder/out")'"
        broken=1
    elif [ "$(listing "$folder")" != "err expected-out hosts new other out " ]; then
        note "left: $(listing "$folder")"
        broken=1
    fi
    record "$case" 1 "$torn" "$broken"
}

# --- The cases ------------------------------------------------------------------------------------

lost_update append "$LOST_ROUNDS" "appends a line"
lost_update rewrite "$LOST_ROUNDS" "truncates and rewrites the file"
lost_update rename "$LOST_ROUNDS" "replaces the file by a rename"
if [ "$MODE" = native ]; then
    late_writer linux rename "$LATE_ROUNDS"
    late_writer linux inplace "$LATE_ROUNDS"
else
    late_writer windows rename "$LATE_ROUNDS"
    late_writer windows inplace "$LATE_ROUNDS"
    # Share modes bind Windows programs only: against a Linux writer the program can do no more than check
    # the file before its switch, so such a writer's line is lost now and then. Shown, not held against it.
    late_writer linux rename "$LATE_LINUX_ROUNDS" measured
    late_writer linux inplace "$LATE_LINUX_ROUNDS" measured
    name_emptied "$EMPTIED_ROUNDS"
fi
make_together_files
together bind "$TOGETHER_ROUNDS"
together plain "$TOGETHER_ROUNDS"
make_big_files
[ "$STOP_ROUNDS" -gt 0 ] && stop_during_rewrite "$STOP_ROUNDS"
kill_during temporary "$KILL_ROUNDS"
kill_during rewrite "$KILL_ROUNDS"
hard_link

echo
printf '%-66s %7s %6s %7s\n' "case ($MODE)" rounds torn broken
printf '%s\n' "${TABLE[@]}"
[ "${#TABLE[@]}" -gt 0 ] || fatal "no case matches RACES_ONLY='${RACES_ONLY:-}' ($MODE)"
[ "$FAILED" = 0 ]
