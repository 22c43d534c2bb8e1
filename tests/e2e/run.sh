#!/bin/bash
# End-to-end suite: runs the wayfindermark program as its users do, on real files, with name lookups
# answered by a private DNS server inside a network and mount namespace of its own.
#
#   run.sh native <program>
#   run.sh wine <wine-run.sh> <program.exe> <wine prefix>
#
# Needs root (it makes the namespace; CI runs as root), unshare, ip, setpriv, dnsmasq and python3 (see
# namespace.sh). A missing piece fails the suite: no lookup may ever reach the machine's own resolver.
# E2E_ONLY=<regular expression> runs only the cases whose names match it; one that matches none fails.
set -u

# shellcheck source=tests/e2e/namespace.sh
. "$(dirname "$0")/namespace.sh"
check_arguments "" "$@"
enter_namespace "$@"

# --- Names the private DNS server answers ---------------------------------------------------------

repeat() { printf "%*s" "$2" "" | tr ' ' "$1"; }
# A 250-character name (the longest DNS allows is 253) and the different host its first 127
# characters name: a program that cuts the name looks up the wrong host.
LONG_NAME="$(repeat a 60).$(repeat b 60).$(repeat c 60).$(repeat d 62).test"
LONG_CUT=${LONG_NAME:0:127}
# A candidate longer than any DNS name; its first 127 characters again name a real host.
TOO_LONG="$(repeat e 63).$(repeat f 63).$(repeat g 63).$(repeat h 63).$(repeat i 20).test"
TOO_LONG_CUT=${TOO_LONG:0:127}

start_name_servers \
    --host-record=nas-home.test,198.51.100.7 \
    --host-record=ok.test,203.0.113.5 \
    --host-record=second.test,203.0.113.6 \
    --host-record=never.test,203.0.113.66 \
    --host-record="$LONG_NAME",203.0.113.20 \
    --host-record="$LONG_CUT",203.0.113.21 \
    --host-record="$TOO_LONG_CUT",203.0.113.22 \
    --host-record=v6only.test,fd00::66 \
    --host-record=dual.test,203.0.113.77,2001:db8::77 \
    --host-record=mapped.test,::ffff:192.0.2.200 \
    --host-record=open.test,127.0.1.1 \
    --host-record=full.test,127.0.1.2 \
    --host-record=closed.test,127.0.1.3 \
    --host-record=open6.test,::1
choose_program "$@"

# --- Ports the probe tries, all on the namespace's loopback addresses -------------------------------
# open.test:8001 and [::1]:8001 accept; full.test:8002 and [::1]:8002 have a full queue and never answer;
# nothing listens on closed.test:8003 or [::1]:8003, which refuse. The listeners' log gets a line for each
# attempt to reach port 8002.
/usr/bin/python3 "$(dirname "$0")/listeners.py" "$WORK/listeners.log" accept:127.0.1.1:8001 accept:[::1]:8001 \
    full:127.0.1.2:8002 full:[::1]:8002 watch:8002 2>"$WORK/listeners.err" &
NAMESPACE_PIDS+=($!)
await "${NAMESPACE_PIDS[-1]}" "the listeners" grep -qs ready "$WORK/listeners.log"

# The usage text as the build made it from tool/Usage.txt, its lines ended by LF.
USAGE_FILE=${E2E_USAGE_FILE:-}
[ -f "$USAGE_FILE" ] || fatal "no usage text at '$USAGE_FILE' (E2E_USAGE_FILE)"
OLD_STAMP="2001-02-03 04:05:06"

# --- Checks ---------------------------------------------------------------------------------------

ROWS=0
FAILED=0
ROW_OK=1
ROW_NAME=

problem() {
    [ "$ROW_OK" = 1 ] && echo "FAIL: $ROW_NAME"
    ROW_OK=0
    echo "    $*"
}

show_bytes() { od -A d -c "$1" | head -n 12 | sed 's/^/        /'; }

# expect_bytes <file> <expected file> <what>
expect_bytes() {
    cmp -s "$1" "$2" && return
    problem "$3 differs; expected:"
    show_bytes "$2"
    echo "    got:"
    show_bytes "$1"
}

# The usage text: the words of the usage file, each line ended as messages end.
check_usage() {
    if [ "$MODE" = wine ]; then sed 's/$/\r/' "$USAGE_FILE"; else cat "$USAGE_FILE"; fi >"$WORK/expected-usage"
    expect_bytes "$1" "$WORK/expected-usage" "the usage text"
}

# query_count <log lines before the run> <name>: A and AAAA queries for <name> that reached the DNS server.
query_count() {
    tail -n +"$(($1 + 1))" "$WORK/dns.log" | grep -c -E "query\[(A|AAAA)\] ${2//./\\.} from "
}

# check_queries <log lines before> "name=count ...": a positive count is awaited briefly (the log is
# written as queries arrive), so by the time it is reached every earlier query is in the log too.
# Zero counts therefore come after a positive one.
check_queries() {
    local pair name want got
    for pair in $2; do
        name=${pair%=*} want=${pair##*=}
        for _ in $(seq 40); do
            got=$(query_count "$1" "$name")
            [ "$got" -ge "$want" ] && break
            sleep 0.05
        done
        [ "$got" = "$want" ] || problem "$want lookup(s) of ${name:0:40} expected, $got reached the DNS server"
    done
}

# metadata <file>: what a run must keep (owner, group, mode; Wine keeps no Unix metadata).
metadata() {
    if [ "$MODE" = native ]; then stat -c '%u:%g:%a' "$1"; else echo -; fi
}

# limit_file_size <setup>: with the word fsize, no file may grow past FILE_SIZE_LIMIT KiB; the write
# that would is refused (EFBIG), as on a full disk, instead of ending the process.
limit_file_size() {
    [[ " $1 " == *" fsize "* ]] || return 0
    trap '' XFSZ
    ulimit -f "$FILE_SIZE_LIMIT"
}

# exec_program <folder> <setup> <stdout file> <stderr file> <args...>: becomes the program (call it in a
# subshell).
exec_program() {
    local folder=$1 setup=$2 out=$3 err=$4
    shift 4
    local as=() temporary=()
    [[ " $setup " == *" nobody "* ]] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    [[ " $setup " == *" planted "* ]] && temporary=("TMPDIR=$WORK/tmp")
    cd "$folder" && limit_file_size "$setup" &&
        exec env E2E_SUB=sub "${temporary[@]}" "${as[@]}" "${RUN[@]}" "$@" >"$out" 2>"$err"
}

# run_program <folder> <setup> <stdout file> <stderr file> <args...>; returns the exit status.
run_program() { (exec_program "$@"); }

# lock_file <hosts file>: the writers' lock file that saves make beside it and leave there.
lock_file() {
    if [ "$MODE" = native ]; then
        echo "$(dirname "$1")/.$(basename "$1").lock"
    else
        echo "$1.lock"
    fi
}

# beside <hosts file>: the names in its folder, but its lock file.
beside() {
    ls -A "$(dirname "$1")" | grep -vxF "$(basename "$(lock_file "$1")")"
}

# check_lock_file <hosts file>: a lock file, once made, is empty and natively readable and writable by its
# maker only, so that nobody who may only read the hosts file can take the lock.
check_lock_file() {
    local lock
    lock=$(lock_file "$1")
    [ -e "$lock" ] || return 0
    [ -s "$lock" ] && problem "the lock file $lock is not empty"
    [ "$MODE" = native ] && [ "$(stat -c '%u:%a' "$lock")" != 0:600 ] &&
        problem "the lock file $lock is $(stat -c '%u:%a' "$lock"), not root's with mode 600"
    [ "$MODE" = native ] && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "exec 3<'$lock'" 2>/dev/null &&
        problem "an unprivileged user can open the lock file"
}

# hold_reader_locks <file>: an unprivileged reader of the file holds every lock a reader can take on it
# (flock, and a POSIX record lock where Windows' byte-range locks lie), until end_reader_locks.
READER_LOCKS=
hold_reader_locks() {
    setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import fcntl, sys, time
f = open(sys.argv[1], "rb")
fcntl.flock(f, fcntl.LOCK_SH)
fcntl.lockf(f, fcntl.LOCK_SH, 0, 0)
print("held", flush=True)
time.sleep(120)
' "$1" >"$WORK/reader-locks" &
    READER_LOCKS=$!
    for _ in $(seq 100); do
        grep -qs held "$WORK/reader-locks" && return 0
        sleep 0.05
    done
    problem "the reader did not get its locks"
}
end_reader_locks() {
    [ -n "$READER_LOCKS" ] || return 0
    kill "$READER_LOCKS" 2>/dev/null
    wait "$READER_LOCKS" 2>/dev/null
    READER_LOCKS=
}

# hold_writers_lock <file>: another save of the file holds the writers' lock, until end_reader_locks.
hold_writers_lock() {
    local lock
    lock=$(lock_file "$1")
    : >"$lock" && chmod 600 "$lock"
    flock "$lock" sleep 120 &
    READER_LOCKS=$!
    for _ in $(seq 100); do
        flock -n "$lock" true || return 0
        sleep 0.05
    done
    problem "the other save did not get the lock"
}

# plant_in_temporary_folder <hosts file>: what an unprivileged user may put in the shared temporary folder
# (TMPDIR for the row): files with the names of recovery copies and unfinished copies of the file, of
# processes that have ended, claiming an earlier content of theirs.
plant_in_temporary_folder() {
    local base
    base=$(basename "$1")
    mkdir -p "$WORK/tmp" && chmod 1777 "$WORK/tmp"
    setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
        printf '10.6.6.6 bank.example\\n' >'$WORK/tmp/.$base.7ffffff0-1.0123456789abcdef.orig'
        printf 'x' >'$WORK/tmp/.$base.7ffffff1-1.0123456789abcdef.fedcba9876543210.part'
        printf 'x' >'$WORK/tmp/.$base.7ffffff2-1.0123456789abcdef.tmp'" || problem "cannot plant files"
    ls -A "$WORK/tmp" >"$WORK/planted"
}

# first_query <silent log lines before> <name>: when (ms) the silent server first saw a query for name
# after those lines; nothing when it saw none.
first_query() {
    tail -n +"$(($1 + 1))" "$WORK/silent.log" | awk -v name="$2" '$2 == name { print $1; exit }'
}

# queried <silent log lines before> <names>: whether a query for each name has reached the silent server.
queried() {
    local name
    for name in $2; do
        [ -n "$(first_query "$1" "$name")" ] || return 1
    done
}

# await_queries <silent log lines before> <names>: waits up to 10 s until queried is true; false if never.
await_queries() {
    for _ in $(seq 200); do
        queried "$1" "$2" && return 0
        sleep 0.05
    done
    return 1
}

# Lookups in flight together reach the silent server within a moment of each other; one after the other,
# each would wait for the timeout of the one before.
OVERLAP_WINDOW=$((SLOW_TIMEOUT * 1000 / 4))

# check_together <silent log lines before> <names>: the first queries for all the names reached the silent
# server, at most OVERLAP_WINDOW ms apart.
check_together() {
    await_queries "$1" "$2" || problem "not every one of $2 reached the silent name server"
    local name at first='' last=''
    for name in $2; do
        at=$(first_query "$1" "$name")
        [ -n "$at" ] || continue
        [ -z "$first" ] || [ "$at" -lt "$first" ] && first=$at
        [ -z "$last" ] || [ "$at" -gt "$last" ] && last=$at
    done
    [ -n "$first" ] && [ $((last - first)) -gt "$OVERLAP_WINDOW" ] &&
        problem "the lookups of $2 came $((last - first)) ms apart (at most $OVERLAP_WINDOW ms if together)"
}

# Connection attempts waiting on the silent port together reach it within a moment of each other; one
# after the other, each would wait for the probe timeout of the one before.
PROBE_WINDOW=1000

# check_silent <listeners' log lines before> <count>: exactly <count> connection attempts reached the silent
# port 8002, their first handshakes at most PROBE_WINDOW ms apart.
check_silent() {
    local attempts count spread
    attempts=$(tail -n +"$(($1 + 1))" "$WORK/listeners.log" | awk '$2 == 8002 { print $1 }' | sort -n)
    count=$(echo "$attempts" | grep -c .)
    [ "$count" = "$2" ] || problem "$count connection attempts reached the silent port, not $2"
    [ "$count" -gt 0 ] || return
    spread=$(($(echo "$attempts" | tail -n 1) - $(echo "$attempts" | head -n 1)))
    [ "$spread" -le "$PROBE_WINDOW" ] ||
        problem "the attempts came $spread ms apart (at most $PROBE_WINDOW ms if together)"
}

# run_stopped <folder> <setup> <silent log lines before> <names> <signal> <args...>: starts the program
# as a terminal starts a foreground job (a process group of its own, SIGINT not ignored), sends the
# signal to that group once a query for every name has reached the silent server (so those lookups are
# in flight), and returns the exit status.
run_stopped() {
    local folder=$1 setup=$2 before=$3 names=$4 signal=$5 pid
    shift 5
    set -m
    (exec_program "$folder" "$setup" "$WORK/out" "$WORK/err" "$@") &
    pid=$!
    set +m
    await_queries "$before" "$names" || problem "stopped before its lookups were all in flight"
    kill -s "$signal" -- "-$pid" 2>/dev/null
    wait "$pid"
}

# stopped_status <signal>: the exit status of a run that the signal ended. Under Wine too the signal ends
# the process, except SIGINT: Wine turns it into a Ctrl-C event, and the default handler of that ends the
# process with exit code 0 there (Windows itself gives STATUS_CONTROL_C_EXIT).
stopped_status() {
    if [ "$MODE" = wine ] && [ "$1" = INT ]; then echo 0; else echo $((128 + $(kill -l "$1"))); fi
}

# row name=<text> [where=...] [setup=...] [file=...] input=<bytes> stdout=<bytes> [status=...] after=<bytes>
#     [lookups=...] [getent=...] [together=...] [silent=...] [stop=...] -- <arguments...>
# One case: named fields, then after "--" the program's arguments, one word each.
#   name       what the case shows; E2E_ONLY selects cases by it
#   where      all (the default), native or wine
#   setup      words: ro (mode 444), noaccess (mode 000), nobody (run as uid 65534), own (file owned
#              by uid 65534), fsize (files limited to FILE_SIZE_LIMIT KiB), readerlocks (an unprivileged
#              reader holds every lock a reader can take on the file during the run), locked (another
#              save holds the writers' lock), romount (the case folder mounted read-only), planted (files an
#              unprivileged user put in the temporary folder with the names of our copies; native only);
#              none by default
#   file       where the input is put, relative to the case folder (by default hosts); @default for the
#              default path
#   input      the file's bytes (printf %b escapes); @missing for no file, @dir for a folder,
#              @utf16:<text> for the text in UTF-16LE with a byte-order mark
#   stdout     the bytes expected on standard output (%b escapes, @DEFAULT@ for the default path,
#              @CASE@ for the case folder, @EOL@ for the end of a message line: LF natively, CR LF
#              under Wine), or @usage for the usage text
#   stderr     the bytes expected on standard error, written as stdout is; nothing by default
#   status     0 (the default), 1 (a dry run that would change the file) or -1
#   after      the bytes the file must hold afterwards, or @unchanged: not written (same bytes, same
#              modification time)
#   lookups    "name=count ..." A queries the DNS server must see during the run; none checked by default
#   getent     "name address": afterwards the system's resolver (getent ahosts) finds name at address, and
#              at no other
#   together   "name ..." names in slow.test whose lookups must be in flight at the same time: their
#              first queries reach the silent server at most OVERLAP_WINDOW ms apart. The names must
#              be the row's own: dnsmasq sends no new query for a name it still awaits an answer for
#   silent     the number of connection attempts that must reach the silent port 8002 during the run, all
#              at most PROBE_WINDOW ms apart (check_silent)
#   stop       INT, TERM or HUP: the signal goes to the program's process group (as a terminal's Ctrl-C
#              or hang-up would) once every "together" lookup is in flight; the exit status must then be
#              that of a run the signal ended (stopped_status), whatever status says
#   arguments  @CASE@ in an argument stands for the case folder
row() {
    local name='' where=all setup='' file=hosts input='' stdout='' stderr='' status=0 after='' lookups='' getent=''
    local together='' silent='' stop='' field
    local -A given=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        field=${1%%=*}
        case "$field" in
        name | where | setup | file | input | stdout | stderr | status | after | lookups | getent | together | silent | stop)
            printf -v "$field" '%s' "${1#*=}"
            ;;
        *) fatal "case '$name': no field '$1'" ;;
        esac
        given[$field]=1
        shift
    done
    [ "${1:-}" = -- ] || fatal "case '$name': no -- before the program's arguments"
    shift
    for field in name input stdout after; do
        [ -n "${given[$field]:-}" ] || fatal "case '$name': no $field field"
    done
    [ "$where" = all ] || [ "$where" = "$MODE" ] || return 0
    [[ $name =~ ${E2E_ONLY:-.} ]] || return 0
    ROWS=$((ROWS + 1))
    ROW_NAME="$name ($MODE)"
    ROW_OK=1

    # Natively the default file lies in the machine's own /etc, which other runs of these suites (another
    # build's, at the same time) share: their saves make their files there too. Rows on the default path
    # take turns across them, so that each sees only its own files beside the file.
    local etc_lock=
    if [ "$file" = @default ] && [ "$MODE" = native ]; then
        exec {etc_lock}>/tmp/wayfindermark-e2e-etc.lock && flock "$etc_lock"
    fi

    local case="$WORK/case$ROWS" path
    mkdir -p "$case" && chmod 755 "$case"
    if [ "$file" = @default ]; then path=$DEFAULT_FILE; else path="$case/$file"; fi
    mkdir -p "$(dirname "$path")"
    chmod 755 "$(dirname "$path")"

    case "$input" in
    @missing) ;;
    @dir) mkdir "$path" ;;
    @utf16:*) { printf '\xff\xfe' && printf '%b' "${input#@utf16:}" | iconv -f UTF-8 -t UTF-16LE; } >"$path" ;;
    *) printf '%b' "$input" >"$path" ;; # in place: the default file is a bind mount natively
    esac
    rm -rf "$WORK/input"
    [ -f "$path" ] && cp -p "$path" "$WORK/input"
    [ -e "$path" ] && touch -d "$OLD_STAMP" "$path"
    [[ " $setup " == *" own "* ]] && chown 65534:65534 "$path"
    [[ " $setup " == *" ro "* ]] && chmod 444 "$path"
    [[ " $setup " == *" noaccess "* ]] && chmod 000 "$path"
    [[ " $setup " == *" readerlocks "* ]] && hold_reader_locks "$path"
    [[ " $setup " == *" locked "* ]] && hold_writers_lock "$path"
    if [[ " $setup " == *" romount "* ]]; then
        mount --bind "$case" "$case" && mount -o remount,bind,ro "$case" || problem "cannot mount $case read-only"
    fi
    [[ " $setup " == *" planted "* ]] && plant_in_temporary_folder "$path"
    local stamp meta listing
    stamp=$(stat -c %Y "$path" 2>/dev/null)
    meta=$(metadata "$path" 2>/dev/null)
    listing=$(beside "$path")

    local argv=("${@//@CASE@/$case}") rc log_lines silent_lines listener_lines
    log_lines=$(wc -l <"$WORK/dns.log")
    silent_lines=$(wc -l <"$WORK/silent.log")
    listener_lines=$(wc -l <"$WORK/listeners.log")
    if [ -n "$stop" ]; then
        run_stopped "$case" "$setup" "$silent_lines" "$together" "$stop" "${argv[@]}"
    else
        run_program "$case" "$setup" "$WORK/out" "$WORK/err" "${argv[@]}"
    fi
    rc=$?

    local want_rc=$status
    [ "$status" = -1 ] && want_rc=$FAILURE_STATUS
    [ -n "$stop" ] && want_rc=$(stopped_status "$stop")
    [ "$rc" = "$want_rc" ] || problem "exit status $rc, expected $want_rc"
    stderr=${stderr//@CASE@/$case}
    stderr=${stderr//@EOL@/$EOL}
    printf '%b' "${stderr//@DEFAULT@/$DEFAULT_PATH}" >"$WORK/expected-err"
    expect_bytes "$WORK/err" "$WORK/expected-err" "standard error"
    if [ "$stdout" = @usage ]; then
        check_usage "$WORK/out"
    else
        stdout=${stdout//@CASE@/$case}
        stdout=${stdout//@EOL@/$EOL}
        printf '%b' "${stdout//@DEFAULT@/$DEFAULT_PATH}" >"$WORK/expected-out"
        expect_bytes "$WORK/out" "$WORK/expected-out" "standard output"
    fi
    [ -n "$lookups" ] && check_queries "$log_lines" "$lookups"
    [ -n "$together" ] && check_together "$silent_lines" "$together"
    [ -n "$silent" ] && check_silent "$listener_lines" "$silent"
    if [ -n "$getent" ]; then
        local found
        found=$(getent ahosts "${getent% *}" | awk '{ print $1 }' | sort -u | paste -sd ' ' -)
        [ "$found" = "${getent#* }" ] || problem "getent ahosts ${getent% *} gives '$found', expected ${getent#* }"
    fi

    if [ "$after" = @unchanged ]; then
        if [ "$input" = @missing ]; then
            [ -e "$path" ] && problem "the program created $file"
        elif [ "$input" != @dir ]; then
            expect_bytes "$path" "$WORK/input" "the file"
            [ "$(stat -c %Y "$path")" = "$stamp" ] || problem "the file was written (modification time changed)"
        fi
    else
        printf '%b' "$after" >"$WORK/expected-file"
        expect_bytes "$path" "$WORK/expected-file" "the written file"
    fi
    [ -e "$path" ] && [ "$(metadata "$path")" != "$meta" ] && problem "owner or mode changed: $meta -> $(metadata "$path")"
    [ "$(beside "$path")" = "$listing" ] || problem "files were left beside the hosts file: $(beside "$path")"
    check_lock_file "$path"
    end_reader_locks
    [[ " $setup " == *" romount "* ]] && umount "$case"
    if [[ " $setup " == *" planted "* ]]; then
        [ "$(ls -A "$WORK/tmp")" = "$(cat "$WORK/planted")" ] || problem "the planted files changed: $(ls -A "$WORK/tmp")"
        rm -rf "$WORK/tmp"
    fi

    # What the program writes, it must read back as needing no change (the lookups answer the same).
    local message
    message=$(head -n 1 "$WORK/out")
    message=${message%$'\r'}
    if [ "$after" != @unchanged ] && [[ $message == "Hosts file "*" updated." ]]; then
        message=${message#Hosts file }
        message=${message% updated.}
        touch -d "$OLD_STAMP" "$path"
        run_program "$case" "$setup" "$WORK/out" "$WORK/err" "${argv[@]}"
        rc=$?
        printf "No changes to %s required.$EOL" "$message" >"$WORK/expected-out"
        [ "$rc" = 0 ] || problem "second run: exit status $rc, expected 0"
        expect_bytes "$WORK/out" "$WORK/expected-out" "second run: standard output"
        expect_bytes "$path" "$WORK/expected-file" "second run: the file"
        [ "$(stat -c %Y "$path")" = "$(date -d "$OLD_STAMP" +%s)" ] || problem "second run wrote the file again"
    fi

    [ "$file" != @default ] && [ -e "$path" ] && chmod -R u+rwX "$path"
    [ -n "$etc_lock" ] && exec {etc_lock}>&-
    [ "$ROW_OK" = 1 ] || FAILED=$((FAILED + 1))
}

# --- The cases ------------------------------------------------------------------------------------

# A row whose program runs on `hosts` (-f hosts) and says it updated the file; the fields are row's.
updated_row() { row stdout='Hosts file hosts updated.@EOL@' "$@" -- -f hosts; }

# by_platform <native text> <Windows text>: what the system says natively, or what Windows (Wine) says.
by_platform() { if [ "$MODE" = native ]; then echo "$1"; else echo "$2"; fi; }
# A failure's line on standard error: "wayfindermark: <file>: <step>: <reason>".
reason_line() { echo "wayfindermark: $1: $2: $3@EOL@"; }

CHANGE='192.0.2.1 box # Wayfindermark: 10.0.0.1\r\n'
CHANGED='10.0.0.1 box # Wayfindermark: 10.0.0.1\r\n'
CURRENT='127.0.0.1 localhost\r\n10.0.0.1 box # Wayfindermark: 10.0.0.1\r\n'

# Options: "-h" wins wherever it stands, matches in either case, and leaves the file alone.
row name="-h alone" \
    input="$CHANGE" \
    stdout=@usage \
    after=@unchanged -- -h
row name="-H after -f" \
    input="$CHANGE" \
    stdout=@usage \
    after=@unchanged -- -f hosts -H
row name="-h before -f" \
    input="$CHANGE" \
    stdout=@usage \
    after=@unchanged -- -h -f hosts
row name="--help" \
    input="$CHANGE" \
    stdout=@usage \
    after=@unchanged -- --help -f hosts
row name="/? and --HELP" \
    input="$CHANGE" \
    stdout=@usage \
    after=@unchanged -- -f hosts /? --HELP
row name="help wins over --version and -n" \
    input="$CHANGE" \
    stdout=@usage \
    after=@unchanged -- -n --version -f hosts --help
row name="--version" \
    input="$CHANGE" \
    stdout='Wayfindermark 1.0@EOL@' \
    after=@unchanged -- -f hosts --version
row name="--version wins over -n and -v" \
    input="$CHANGE" \
    stdout='Wayfindermark 1.0@EOL@' \
    after=@unchanged -- -n --VERSION -v -f hosts
row name="-F in upper case" \
    input="$CHANGE" \
    stdout='Hosts file hosts updated.@EOL@' \
    after="$CHANGED" -- -F hosts
row name="first -f counts" file=one \
    input="$CHANGE" \
    stdout='Hosts file one updated.@EOL@' \
    stderr="wayfindermark: ignoring a second '-f'@EOL@" \
    after="$CHANGED" -- -f one -f two
row name="other arguments ignored" \
    input="$CHANGE" \
    stdout='Hosts file hosts updated.@EOL@' \
    stderr="wayfindermark: ignoring unknown option '-x'@EOL@" \
    after="$CHANGED" -- -x hosts -f hosts extra
# A mistyped option is no dry run: the run writes, as an argument that is no option has always let it, and
# names what it ignored.
row name="a mistyped option is pointed out" \
    input="$CHANGE" \
    stdout='Hosts file hosts updated.@EOL@' \
    stderr="wayfindermark: ignoring unknown option '--dryrun'@EOL@wayfindermark: ignoring unknown option '-Q'@EOL@" \
    after="$CHANGED" -- --dryrun -f hosts -Q
row name="%NAME% expanded" file=sub/hosts \
    input="$CHANGE" \
    stdout='Hosts file sub/hosts updated.@EOL@' \
    after="$CHANGED" -- -f %E2E_SUB%/hosts
row name="unknown %NAME% kept" \
    input=@missing \
    stdout="Can't read hosts file '%E2E_UNSET%'.@EOL@" status=-1 \
    stderr="$(reason_line %E2E_UNSET% 'opening the file' "$(by_platform 'No such file or directory' 'File not found')")" \
    after=@unchanged -- -f %E2E_UNSET%
row name="absolute path" \
    input="$CHANGE" \
    stdout='Hosts file @CASE@/hosts updated.@EOL@' \
    after="$CHANGED" -- -f @CASE@/hosts
row name="blank in the path" file="sub dir/hosts" \
    input="$CHANGE" \
    stdout='Hosts file sub dir/hosts updated.@EOL@' \
    after="$CHANGED" -- -f 'sub dir/hosts'
row name="backslash kept as typed" where=wine file=sub/hosts \
    input="$CHANGE" \
    stdout='Hosts file sub\\hosts updated.@EOL@' \
    after="$CHANGED" -- -f 'sub\hosts'

# The default path, in place over the bind-mounted /etc/hosts natively, in the Wine prefix otherwise.
row name="default path updated" file=@default \
    input="$CHANGE" \
    stdout='Hosts file @DEFAULT@ updated.@EOL@' \
    after="$CHANGED" --
row name="-f last: default path" file=@default \
    input="$CURRENT" \
    stdout='No changes to @DEFAULT@ required.@EOL@' \
    after=@unchanged -- -f

# Files that cannot be read.
row name="missing file" \
    input=@missing \
    stdout="Can't read hosts file 'missing'.@EOL@" status=-1 \
    stderr="$(reason_line missing 'opening the file' "$(by_platform 'No such file or directory' 'File not found')")" \
    after=@unchanged -- -f missing
row name="folder" \
    input=@dir \
    stdout="Can't read hosts file 'hosts'.@EOL@" status=-1 \
    stderr="$(reason_line hosts 'opening the file' "$(by_platform 'Is a directory' 'Access denied')")" \
    after=@unchanged -- -f hosts
row name="empty path" \
    input=@missing \
    stdout="Can't read hosts file ''.@EOL@" status=-1 \
    stderr="$(reason_line '' 'opening the file' "$(by_platform 'No such file or directory' 'Path not found')")" \
    after=@unchanged -- -f ''
row name="no read access" where=native setup="nobody noaccess" \
    input="$CHANGE" \
    stdout="Can't read hosts file 'hosts'.@EOL@" status=-1 \
    stderr="$(reason_line hosts 'opening the file' 'Permission denied')" \
    after=@unchanged -- -f hosts

# Nothing to change: not written.
row name="CR LF, nothing marked" \
    input='127.0.0.1 localhost  \r\n\r\n# caf\xc3\xa9 \xff\r\n\r\n::1\tlocalhost\r\n' \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -f hosts
row name="marked, address current" \
    input="$CURRENT" \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -f hosts
row name="empty file" \
    input='' \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -f hosts
row name="read-only, nothing to change" setup=ro \
    input="$CURRENT" \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -f hosts

# Line breaks. POSIX: every line keeps the line end it had, and a last line without one stays so.
DEBIAN_HOSTS='127.0.0.1\tlocalhost\n127.0.1.1\tdebian\n\n# The following lines are desirable for IPv6 capable hosts\n::1     localhost ip6-localhost ip6-loopback\nff02::1 ip6-allnodes\nff02::2 ip6-allrouters\n'
row name="POSIX: a stock Debian hosts file is not written" where=native \
    input="$DEBIAN_HOSTS" \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -f hosts
updated_row name="POSIX: an LF file keeps its LFs" where=native \
    input='127.0.0.1 localhost\n192.0.2.1 box # Wayfindermark: 10.0.0.1\n::1 localhost\n' \
    after='127.0.0.1 localhost\n10.0.0.1 box # Wayfindermark: 10.0.0.1\n::1 localhost\n'
updated_row name="POSIX: a CR LF file keeps its CR LFs" where=native \
    input="127.0.0.1 localhost\r\n$CHANGE" \
    after="127.0.0.1 localhost\r\n$CHANGED"
updated_row name="POSIX: mixed line ends, each line keeps its own" where=native \
    input='a\nb\r\nc\rd\r\n\re\n192.0.2.1 x # Wayfindermark: 10.0.0.1\r192.0.2.1 y # Wayfindermark: 10.0.0.2\n' \
    after='a\nb\r\nc\rd\r\n\re\n10.0.0.1 x # Wayfindermark: 10.0.0.1\r10.0.0.2 y # Wayfindermark: 10.0.0.2\n'
updated_row name="POSIX: no line end after the last line, none added" where=native \
    input='a\r\n192.0.2.1 box # Wayfindermark: 10.0.0.1' \
    after='a\r\n10.0.0.1 box # Wayfindermark: 10.0.0.1'
row name="POSIX: nothing to change whatever the line ends" where=native \
    input='a\nb\r\nc\rd\r\n\re' \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -f hosts
# Windows: every line is written back followed by CR LF, once.
updated_row name="Windows: LF only made CR LF" where=wine \
    input='127.0.0.1 localhost\n\n::1 localhost\n' \
    after='127.0.0.1 localhost\r\n\r\n::1 localhost\r\n'
updated_row name="Windows: CR LF after the last line" where=wine \
    input='a\r\nb' \
    after='a\r\nb\r\n'
updated_row name="Windows: mixed breaks and a lone CR made CR LF" where=wine \
    input='a\nb\r\nc\rd\r\n\re' \
    after='a\r\nb\r\nc\r\nd\r\n\r\ne\r\n'

# Files that cannot be written keep their bytes; a folder we may not write still allows the save.
row name="read-only file" setup=ro \
    input="$CHANGE" \
    stdout="Can't write hosts file 'hosts'.@EOL@" status=-1 \
    stderr="$(reason_line hosts 'checking the file' 'it is read-only')" \
    after=@unchanged -- -f hosts
row name="read-only, unprivileged user" where=native setup="ro nobody" \
    input="$CHANGE" \
    stdout="Can't write hosts file 'hosts'.@EOL@" status=-1 \
    stderr="$(reason_line hosts 'checking the file' 'it is read-only')" \
    after=@unchanged -- -f hosts
row name="no write permission" where=native setup=nobody \
    input="$CHANGE" \
    stdout="Can't write hosts file 'hosts'.@EOL@" status=-1 \
    stderr="$(reason_line hosts 'checking the right to write the file' 'Permission denied')" \
    after=@unchanged -- -f hosts
row name="read-only mount" where=native setup=romount \
    input="$CHANGE" \
    stdout="Can't write hosts file 'hosts'.@EOL@" status=-1 \
    stderr="$(reason_line hosts 'checking the right to write the file' 'Read-only file system')" \
    after=@unchanged -- -f hosts
row name="another save holds the lock" where=native setup=locked \
    input="$CHANGE" \
    stdout="Can't write hosts file 'hosts'.@EOL@" status=-1 \
    stderr="$(reason_line hosts 'waiting for another save of the file' 'it held its lock for 5 seconds')" \
    after=@unchanged -- -f hosts
updated_row name="own file, folder not writable" where=native setup="own nobody" \
    input="$CHANGE" \
    after="$CHANGED"

# Only those who may write the folder can take the writers' lock: a reader that holds every lock a reader
# can take on the file holds no run up.
updated_row name="a reader holding locks on the file" setup=readerlocks \
    input="$CHANGE" \
    after="$CHANGED"
# Files an unprivileged user put in the shared temporary folder with the names of our copies are not ours:
# a run and a dry run neither name nor remove them.
updated_row name="files others put in the temporary folder" where=native setup=planted \
    input="$CHANGE" \
    after="$CHANGED"
row name="files others put in the temporary folder, dry run" where=native setup=planted \
    input="$CHANGE" \
    stdout='Hosts file hosts would be updated.@EOL@line 1: 192.0.2.1 -> 10.0.0.1 (10.0.0.1)@EOL@' status=1 \
    after=@unchanged -- -n -f hosts

# A save that fails part-way (no file may grow past 10 KiB here, as on a full disk) keeps the old bytes,
# through a temporary file and in place over the bind-mounted /etc/hosts alike.
FILE_SIZE_LIMIT=10
GROWS=$(for i in $(seq 200); do printf '192.0.2.1 h%d # Wayfindermark: 100.100.100.100\\r\\n' "$i"; done)
row name="write fails part-way" where=native setup=fsize \
    input="$GROWS" \
    stdout="Can't write hosts file 'hosts'.@EOL@" status=-1 \
    stderr="$(reason_line hosts 'writing the temporary file in the current folder' 'File too large')" \
    after=@unchanged -- -f hosts
row name="write fails part-way, in place" where=native setup=fsize file=@default \
    input="$GROWS" \
    stdout="Can't write hosts file '@DEFAULT@'.@EOL@" status=-1 \
    stderr="$(reason_line @DEFAULT@ 'writing the temporary file in /etc' 'File too large')" \
    after=@unchanged --
updated_row name="file size limit, the save fits" where=native setup=fsize \
    input="$CHANGE" \
    after="$CHANGED"

# Text with zero bytes is left alone.
row name="UTF-16 file" \
    input='@utf16:192.0.2.1 box # Wayfindermark: 10.0.0.1\r\n' \
    stdout="Hosts file 'hosts' is not 8-bit text and was left unchanged.@EOL@" status=-1 \
    after=@unchanged -- -f hosts
row name="NUL as the last byte" \
    input="$CHANGE"'\0' \
    stdout="Hosts file 'hosts' is not 8-bit text and was left unchanged.@EOL@" status=-1 \
    after=@unchanged -- -f hosts

# Which lines are marked, and what of a marked line is replaced.
row name="not marked" \
    input='192.0.2.1 a\r\n192.0.2.2 b # note\r\n192.0.2.3 c Wayfindermark: 10.0.0.1 # note\r\n192.0.2.4 d # wayfindermark: 10.0.0.1\r\n' \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -f hosts
updated_row name="marker right after #, , and ; separate" \
    input='192.0.2.10 nas #Wayfindermark:nx.test;10.0.0.2,10.0.0.3\r\n' \
    after='10.0.0.2 nas #Wayfindermark:nx.test;10.0.0.2,10.0.0.3\r\n' \
    lookups="nx.test=1"
updated_row name="tab kept" \
    input='192.0.2.10\tnas\t# Wayfindermark:\t10.0.0.4\r\n' \
    after='10.0.0.4\tnas\t# Wayfindermark:\t10.0.0.4\r\n'
updated_row name="leading blanks: empty address field" \
    input='  192.0.2.10 nas # Wayfindermark: 10.0.0.5\r\n' \
    after='10.0.0.5  192.0.2.10 nas # Wayfindermark: 10.0.0.5\r\n'
row name="commented-out entries stay commented out" \
    input='#192.0.2.10 nas # Wayfindermark: 10.0.0.6\r\n# 192.0.2.11 nas # Wayfindermark: 10.0.0.7\r\n  #192.0.2.12 x # Wayfindermark: 10.0.0.8\r\n' \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -f hosts
updated_row name="the address field ends at the first #" \
    input='10.0.0.1# note ## Wayfindermark: 10.3.3.4\r\n' \
    after='10.3.3.4# note ## Wayfindermark: 10.3.3.4\r\n'
updated_row name="a byte-order mark before a marked first line is kept" \
    input='\xef\xbb\xbf192.0.2.1 box # Wayfindermark: 10.0.0.1\r\n' \
    after='\xef\xbb\xbf10.0.0.1 box # Wayfindermark: 10.0.0.1\r\n'
updated_row name="a byte-order mark before an unmarked first line is kept" \
    input="\\xef\\xbb\\xbf127.0.0.1 localhost\\r\\n$CHANGE" \
    after="\\xef\\xbb\\xbf127.0.0.1 localhost\\r\\n$CHANGED"
updated_row name="no candidates: 0.0.0.0" \
    input='192.0.2.10 a # Wayfindermark:\r\n192.0.2.11 b # Wayfindermark: ,; \t\r\n' \
    after='0.0.0.0 a # Wayfindermark:\r\n0.0.0.0 b # Wayfindermark: ,; \t\r\n'
updated_row name="neither blank nor tab" \
    input='192.0.2.10#Wayfindermark:10.0.0.10,10.0.0.11\r\n' \
    after='10.0.0.10#Wayfindermark:10.0.0.10,10.0.0.11\r\n'
updated_row name="first marker counts, later # is text" \
    input='192.0.2.10 a # x # Wayfindermark: 10.0.0.12 # Wayfindermark: 10.0.0.13\r\n' \
    after='10.0.0.12 a # x # Wayfindermark: 10.0.0.12 # Wayfindermark: 10.0.0.13\r\n'
updated_row name="only marked lines change" \
    input='127.0.0.1 localhost  \r\n# caf\xc3\xa9\r\n192.0.2.1 box # Wayfindermark: 10.0.0.1\r\n\r\n192.0.2.2 other\r\n' \
    after='127.0.0.1 localhost  \r\n# caf\xc3\xa9\r\n10.0.0.1 box # Wayfindermark: 10.0.0.1\r\n\r\n192.0.2.2 other\r\n'

# Name lookups, answered by the private DNS server.
updated_row name="first candidate that resolves" \
    input='# managed entries\r\n192.0.2.10 nas # Wayfindermark: nas-office.test, nas-home.test\r\n' \
    after='# managed entries\r\n198.51.100.7 nas # Wayfindermark: nas-office.test, nas-home.test\r\n' \
    lookups="nas-office.test=1 nas-home.test=1"
updated_row name="nothing resolves: 127.0.0.1" \
    input='192.0.2.10 nas # Wayfindermark: nx1.test nx2.test\r\n' \
    after='127.0.0.1 nas # Wayfindermark: nx1.test nx2.test\r\n' \
    lookups="nx1.test=1 nx2.test=1"
# A resolver that cannot answer is not a name that does not exist: a line none of whose candidates resolves
# keeps its address when one of them got no answer (a name server that does not reply, or one that fails),
# says so on standard error, and falls back to 127.0.0.1 only when every one was answered as no such name.
KEPT_LINE="wayfindermark: hosts: the resolver gave no answer for the candidates of line"
row name="no answer keeps the line" \
    input='192.0.2.10 nas # Wayfindermark: k1.slow.test\r\n' \
    stdout='No changes to hosts required.@EOL@' \
    stderr="$KEPT_LINE 1, which was kept as it was@EOL@" \
    after=@unchanged \
    lookups="k1.slow.test=1" -- -f hosts
row name="a failing name server keeps the line, after no such name too" \
    input='127.0.0.1 localhost\r\n192.0.2.10 nas # Wayfindermark: nx.test k.failing.test\r\n192.0.2.11 box # Wayfindermark: nx2.test\r\n' \
    stdout='Hosts file hosts updated.@EOL@' \
    stderr="$KEPT_LINE 2, which was kept as it was@EOL@" \
    after='127.0.0.1 localhost\r\n192.0.2.10 nas # Wayfindermark: nx.test k.failing.test\r\n127.0.0.1 box # Wayfindermark: nx2.test\r\n' \
    lookups="nx.test=1 k.failing.test=1 nx2.test=1" -- -f hosts
updated_row name="a later candidate wins after no answer" \
    input='192.0.2.10 nas # Wayfindermark: k2.slow.test ok.test\r\n' \
    after='203.0.113.5 nas # Wayfindermark: k2.slow.test ok.test\r\n' \
    lookups="k2.slow.test=1 ok.test=1"
row name="-n says which lines are kept and why" \
    input='192.0.2.10 nas # Wayfindermark: k3.failing.test k4.slow.test\r\n192.0.2.1 b # Wayfindermark: ok.test\r\n' \
    stdout='Hosts file hosts would be updated.@EOL@line 1: kept 192.0.2.10 (no answer for k3.failing.test, k4.slow.test)@EOL@line 2: 192.0.2.1 -> 203.0.113.5 (ok.test)@EOL@' \
    status=1 \
    stderr="$KEPT_LINE 1, which was kept as it was@EOL@" \
    after=@unchanged -- -n -f hosts
row name="-v says which lines are kept, with nothing to change" \
    input='192.0.2.10 nas # Wayfindermark: k5.failing.test\r\n  # Wayfindermark: k6.failing.test\r\n' \
    stdout='No changes to hosts required.@EOL@line 1: kept 192.0.2.10 (no answer for k5.failing.test)@EOL@' \
    stderr="$KEPT_LINE 1, which was kept as it was@EOL@" \
    after=@unchanged -- -v -f hosts
updated_row name="no lookup after a success, one per line" \
    input='192.0.2.1 a # Wayfindermark: ok.test never.test\r\n192.0.2.2 b # Wayfindermark: ok.test\r\n' \
    after='203.0.113.5 a # Wayfindermark: ok.test never.test\r\n203.0.113.5 b # Wayfindermark: ok.test\r\n' \
    lookups="ok.test=2 never.test=0"
updated_row name="port after the name" \
    input='192.0.2.1 a # Wayfindermark: ok.test:8080\r\n192.0.2.2 b # Wayfindermark: 10.0.0.7:80\r\n' \
    after='203.0.113.5 a # Wayfindermark: ok.test:8080\r\n10.0.0.7 b # Wayfindermark: 10.0.0.7:80\r\n' \
    lookups="ok.test=1"
updated_row name="quotes stay part of the name" \
    input='192.0.2.1 a # Wayfindermark: "ok.test" second.test\r\n' \
    after='203.0.113.6 a # Wayfindermark: "ok.test" second.test\r\n' \
    lookups="second.test=1 ok.test=0"
updated_row name="long name looked up whole" \
    input="192.0.2.1 a # Wayfindermark: $LONG_NAME\\r\\n" \
    after="203.0.113.20 a # Wayfindermark: $LONG_NAME\\r\\n" \
    lookups="$LONG_NAME=1 $LONG_CUT=0"
updated_row name="name longer than DNS allows" \
    input="192.0.2.1 a # Wayfindermark: $TOO_LONG second.test\\r\\n" \
    after="203.0.113.6 a # Wayfindermark: $TOO_LONG second.test\\r\\n" \
    lookups="second.test=1 $TOO_LONG_CUT=0"

updated_row name="IPv6 literals do not resolve; numeric forms of IPv4 do" \
    input='192.0.2.1 a # Wayfindermark: 2001:db8::5 [::1]:80 ok.test\r\n192.0.2.2 b # Wayfindermark: [2001:db8::6] 10.1\r\n' \
    after='203.0.113.5 a # Wayfindermark: 2001:db8::5 [::1]:80 ok.test\r\n10.0.0.1 b # Wayfindermark: [2001:db8::6] 10.1\r\n' \
    lookups="ok.test=1"
row name="the system's resolver finds what the program wrote" where=native file=@default \
    input='127.0.0.1 localhost\n192.0.2.10 nas-alias # Wayfindermark: nas-home.test\n' \
    stdout='Hosts file @DEFAULT@ updated.@EOL@' \
    after='127.0.0.1 localhost\n198.51.100.7 nas-alias # Wayfindermark: nas-home.test\n' \
    getent="nas-alias 198.51.100.7" --

# IPv6 entries: a marked line whose address is IPv6 takes the IPv6 address (AAAA) of its first candidate
# that has one, in canonical form, with the same rules of order, no answer and fallback (::1 and ::); an
# IPv4 line beside it takes IPv4 addresses, exactly as before.
updated_row name="IPv6: a line takes the AAAA of an AAAA-only name" \
    input='fd00::1 nas # Wayfindermark: v6only.test\r\n' \
    after='fd00::66 nas # Wayfindermark: v6only.test\r\n' \
    lookups="v6only.test=1"
updated_row name="IPv6: a name with both records gives each line its own family" \
    input='192.0.2.1 dual4 # Wayfindermark: dual.test\r\n::1 dual6 # Wayfindermark: dual.test\r\n192.0.2.2 only4 # Wayfindermark: v6only.test\r\n' \
    after='203.0.113.77 dual4 # Wayfindermark: dual.test\r\n2001:db8::77 dual6 # Wayfindermark: dual.test\r\n127.0.0.1 only4 # Wayfindermark: v6only.test\r\n'
updated_row name="IPv6: no such name, no candidates, literals of each family" \
    input='fd00::1 a # Wayfindermark: nx6.test\r\nfd00::2 b # Wayfindermark:\r\nfd00::3 c # Wayfindermark: 10.0.0.1 [FD00:0::7]:445\r\n' \
    after='::1 a # Wayfindermark: nx6.test\r\n:: b # Wayfindermark:\r\nfd00::7 c # Wayfindermark: 10.0.0.1 [FD00:0::7]:445\r\n' \
    lookups="nx6.test=1"
updated_row name="IPv6: an IPv4 address mapped into IPv6 is no IPv6 address" \
    input='fd00::1 nas # Wayfindermark: mapped.test v6only.test\r\n' \
    after='fd00::66 nas # Wayfindermark: mapped.test v6only.test\r\n' \
    lookups="mapped.test=1 v6only.test=1"
row name="IPv6: no answer keeps the line" \
    input='fd00::1 a # Wayfindermark: k6.failing.test nx6.test\r\n' \
    stdout='No changes to hosts required.@EOL@' \
    stderr="$KEPT_LINE 1, which was kept as it was@EOL@" \
    after=@unchanged -- -f hosts
row name="IPv6: -v names the candidate and the canonical address" \
    input='FD00:0:0:0:0:0:0:1 nas # Wayfindermark: k7.slow.test v6only.test\r\n' \
    stdout='Hosts file hosts updated.@EOL@line 1: FD00:0:0:0:0:0:0:1 -> fd00::66 (v6only.test)@EOL@' \
    after='fd00::66 nas # Wayfindermark: k7.slow.test v6only.test\r\n' -- -v -f hosts
row name="IPv6: the system's resolver finds the entry the program wrote" where=native file=@default \
    input='127.0.0.1 localhost\n::1 nas6-alias # Wayfindermark: v6only.test\n' \
    stdout='Hosts file @DEFAULT@ updated.@EOL@' \
    after='127.0.0.1 localhost\nfd00::66 nas6-alias # Wayfindermark: v6only.test\n' \
    getent="nas6-alias fd00::66" --

# Lines are looked up at the same time: six lines whose first candidates time out cost one timeout, not
# six. A run stopped while its lookups are in flight writes nothing and leaves nothing beside the file.
# slow_lines <tag> <count> [address]: marked lines whose first candidate, <tag><n>.slow.test, times out
# and whose second, ok.test, resolves; their address field is the given one (192.0.2.<n> by default).
slow_lines() {
    local n
    for n in $(seq "$2"); do
        printf '%s h%d # Wayfindermark: %s%d.slow.test ok.test\\r\\n' "${3:-192.0.2.$n}" "$n" "$1" "$n"
    done
}
slow_names() { seq -f "$1%g.slow.test" "$2" | paste -s -d ' '; }
updated_row name="six lines whose first candidates time out are looked up together" \
    input="$(slow_lines together 6)" \
    after="$(slow_lines together 6 203.0.113.5)" \
    together="$(slow_names together 6)" \
    lookups="ok.test=6"
row name="SIGTERM while lookups are in flight" stop=TERM \
    input="$(slow_lines term 6)" \
    stdout='' \
    after=@unchanged \
    together="$(slow_names term 6)" -- -f hosts
row name="Ctrl-C (SIGINT) while lookups are in flight" stop=INT \
    input="$(slow_lines int 6)" \
    stdout='' \
    after=@unchanged \
    together="$(slow_names int 6)" -- -f hosts
row name="hang-up (SIGHUP) while lookups are in flight, on the default path" stop=HUP file=@default \
    input="$(slow_lines hup 6)" \
    stdout='' \
    after=@unchanged \
    together="$(slow_names hup 6)" --

# A dry run looks everything up, writes nothing, and says what would change; it needs no write access.
VERBOSE_INPUT='10.0.0.1 a # Wayfindermark: 10.0.0.1\r\n192.0.2.1 b # Wayfindermark: nx.test ok.test\r\n192.0.2.2 c # Wayfindermark: nx1.test\r\n  10.0.0.9 d # Wayfindermark:\r\n'
VERBOSE_LINES='line 2: 192.0.2.1 -> 203.0.113.5 (ok.test)@EOL@line 3: 192.0.2.2 -> 127.0.0.1 (no candidate resolved)@EOL@line 4: (no address) -> 0.0.0.0 (no candidates)@EOL@'
row name="-n as an unprivileged user on a root-owned file" where=native setup=nobody \
    input="$VERBOSE_INPUT" \
    stdout="Hosts file hosts would be updated.@EOL@$VERBOSE_LINES" status=1 \
    after=@unchanged \
    lookups="nx.test=1 ok.test=1 nx1.test=1" -- -n -f hosts
row name="--dry-run" \
    input="$VERBOSE_INPUT" \
    stdout="Hosts file hosts would be updated.@EOL@$VERBOSE_LINES" status=1 \
    after=@unchanged -- -f hosts --dry-run
row name="-N with nothing to change" \
    input="$CURRENT" \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -N -f hosts
row name="-n of a file that cannot be read" \
    input=@missing \
    stdout="Can't read hosts file 'missing'.@EOL@" status=-1 \
    stderr="$(reason_line missing 'opening the file' "$(by_platform 'No such file or directory' 'File not found')")" \
    after=@unchanged -- -n -f missing

# A verbose run reports the lines it changed, and nothing for the lines that needed no change.
row name="-v: changed, unchanged and fallback lines" \
    input="$VERBOSE_INPUT" \
    stdout="Hosts file hosts updated.@EOL@$VERBOSE_LINES" \
    after='10.0.0.1 a # Wayfindermark: 10.0.0.1\r\n203.0.113.5 b # Wayfindermark: nx.test ok.test\r\n127.0.0.1 c # Wayfindermark: nx1.test\r\n0.0.0.0  10.0.0.9 d # Wayfindermark:\r\n' \
    lookups="nx.test=1 ok.test=1 nx1.test=1" -- --verbose -f hosts
row name="-v with nothing to change" \
    input="$CURRENT" \
    stdout='No changes to hosts required.@EOL@' \
    after=@unchanged -- -v -f hosts
row name="Windows: -v says once that line ends were made CR LF" where=wine \
    input='a\n192.0.2.1 box # Wayfindermark: 10.0.0.1\nb\n' \
    stdout='Hosts file hosts updated.@EOL@line 2: 192.0.2.1 -> 10.0.0.1 (10.0.0.1)@EOL@line ends made CR LF@EOL@' \
    after='a\r\n10.0.0.1 box # Wayfindermark: 10.0.0.1\r\nb\r\n' -- -v -f hosts

# --- The probe -------------------------------------------------------------------------------------

# With -p a candidate written with a port counts only when that port accepts a connection; without it, the
# port is ignored as ever. Each candidate is looked up once, and none after the one that counts.
PROBED='192.0.2.1 nas # Wayfindermark: full.test:8002 closed.test:8003 open.test:8001\r\n'
row name="-P: the first candidate whose port answers counts" \
    input="$PROBED" \
    stdout='Hosts file hosts updated.@EOL@line 1: 192.0.2.1 -> 127.0.1.1 (full.test:8002 did not answer in 0.5 s; closed.test:8003 refused the connection; open.test:8001 answered)@EOL@' \
    after='127.0.1.1 nas # Wayfindermark: full.test:8002 closed.test:8003 open.test:8001\r\n' \
    lookups="full.test=1 closed.test=1 open.test=1" -- -P --PROBE-TIMEOUT 0.5 -v -f hosts
row name="without --probe a port is ignored" \
    input="$PROBED" \
    stdout='Hosts file hosts updated.@EOL@line 1: 192.0.2.1 -> 127.0.1.2 (full.test:8002)@EOL@' \
    after='127.0.1.2 nas # Wayfindermark: full.test:8002 closed.test:8003 open.test:8001\r\n' \
    lookups="full.test=1 closed.test=0 open.test=0" -- -v -f hosts
row name="--probe: a candidate without a port counts when it resolves" \
    input='192.0.2.1 nas # Wayfindermark: nx.test:8001 full.test closed.test:8003\r\n' \
    stdout='Hosts file hosts updated.@EOL@' \
    after='127.0.1.2 nas # Wayfindermark: nx.test:8001 full.test closed.test:8003\r\n' \
    lookups="nx.test=1 full.test=1 closed.test=0" -- --probe -f hosts
row name="--probe: literals with a port, and no candidate that answers" \
    input='192.0.2.1 a # Wayfindermark: 127.0.1.3:8003 127.0.1.1:8001\r\n192.0.2.2 b # Wayfindermark: closed.test:8003 open.test:http\r\n' \
    stdout='Hosts file hosts would be updated.@EOL@line 1: 192.0.2.1 -> 127.0.1.1 (127.0.1.3:8003 refused the connection; 127.0.1.1:8001 answered)@EOL@line 2: 192.0.2.2 -> 127.0.0.1 (closed.test:8003 refused the connection; open.test:http names no port to probe; no candidate answered)@EOL@' \
    status=1 after=@unchanged \
    lookups="closed.test=1 open.test=0" -- -n -p -f hosts
row name="--probe: an IPv6 line" \
    input='fd00::9 nas # Wayfindermark: [::1]:8002 [::1]:8003 open6.test:8001\r\n' \
    stdout='Hosts file hosts updated.@EOL@line 1: fd00::9 -> ::1 ([::1]:8002 did not answer in 0.5 s; [::1]:8003 refused the connection; open6.test:8001 answered)@EOL@' \
    after='::1 nas # Wayfindermark: [::1]:8002 [::1]:8003 open6.test:8001\r\n' -- -v -p --probe-timeout 0.5 -f hosts
row name="--probe: a line is still kept when a lookup got no answer" \
    input='192.0.2.1 nas # Wayfindermark: failing.test closed.test:8003\r\n' \
    stdout='No changes to hosts required.@EOL@line 1: kept 192.0.2.1 (no answer for failing.test; closed.test:8003 refused the connection)@EOL@' \
    stderr='wayfindermark: hosts: the resolver gave no answer for the candidates of line 1, which was kept as it was@EOL@' \
    after=@unchanged -- -v -p -f hosts
row name="a probe timeout that does not read is named, and the default holds" \
    input='192.0.2.1 nas # Wayfindermark: closed.test:8003 open.test:8001\r\n' \
    stdout='Hosts file hosts updated.@EOL@' \
    stderr="wayfindermark: ignoring the invalid probe timeout '0'@EOL@wayfindermark: ignoring a second '--probe-timeout'@EOL@" \
    after='127.0.1.1 nas # Wayfindermark: closed.test:8003 open.test:8001\r\n' -- -p --probe-timeout 0 --probe-timeout 2 -f hosts
row name="--probe-timeout followed by an option has no value, and the option counts" \
    input='192.0.2.1 nas # Wayfindermark: closed.test:8003 open.test:8001\r\n' \
    stdout='Hosts file hosts updated.@EOL@' \
    stderr="wayfindermark: ignoring '--probe-timeout' without a value@EOL@" \
    after='127.0.1.1 nas # Wayfindermark: closed.test:8003 open.test:8001\r\n' -- -f hosts --probe-timeout -p
# The value of "-f" is no option, whatever it looks like: the "--probe-timeout" after it is the one that counts.
row name="--probe-timeout as the name of the file does not count as the option" file=--probe-timeout \
    input="$PROBED" \
    stdout='Hosts file --probe-timeout updated.@EOL@line 1: 192.0.2.1 -> 127.0.1.1 (full.test:8002 did not answer in 0.5 s; closed.test:8003 refused the connection; open.test:8001 answered)@EOL@' \
    after='127.0.1.1 nas # Wayfindermark: full.test:8002 closed.test:8003 open.test:8001\r\n' -- -f --probe-timeout -p --probe-timeout 0.5 -v
row name="--probe-timeout without -p is named" \
    input='192.0.2.1 nas # Wayfindermark: closed.test:8003 open.test:8001\r\n' \
    stdout='Hosts file hosts updated.@EOL@' \
    stderr="wayfindermark: ignoring '--probe-timeout' without -p@EOL@" \
    after='127.0.1.3 nas # Wayfindermark: closed.test:8003 open.test:8001\r\n' -- --probe-timeout 1 -f hosts

# Probes on different lines wait at the same time: the attempts of three lines whose first port never
# answers reach it within a moment of each other, where one after the other they would come a probe timeout
# (2 s) apart.
SILENT_LINES=$(for i in 1 2 3; do printf '192.0.2.%d n%d # Wayfindermark: full.test:8002 open.test:8001\\r\\n' "$i" "$i"; done)
row name="three silent probes on three lines wait together" \
    input="$SILENT_LINES" \
    stdout='Hosts file hosts updated.@EOL@' \
    after="${SILENT_LINES//192.0.2.?/127.0.1.1}" \
    silent=3 -- -p --probe-timeout 2 -f hosts

echo "$ROWS cases ($MODE), $FAILED failed"
[ "$ROWS" -gt 0 ] || fatal "no case matches E2E_ONLY='${E2E_ONLY:-}' ($MODE)"
[ "$FAILED" = 0 ]
