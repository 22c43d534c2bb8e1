# The private world of the end-to-end scripts, sourced by each: a network and mount namespace of their
# own, a DNS server on 127.0.0.1 that answers the names given to it, a silent server that swallows every
# query for names in slow.test, one that answers SERVFAIL for names in failing.test, and the program under
# test, natively or under Wine.
#
# A script calls, in this order:
#   check_arguments <extras> "$@"     its mode and arguments, or the usage and status 2
#   enter_namespace "$@"              re-runs the script inside a new namespace (needs root)
#   start_name_servers <records...>   dnsmasq --host-record=... arguments; WORK is the work folder
#   choose_program "$@"               native <program> | wine <wine-run.sh> <program.exe> <wine prefix>
# and then runs the program with "${RUN[@]}". No lookup ever reaches the machine's own resolver: a
# missing piece fails the script.
export LC_ALL=C PATH="$PATH:/usr/sbin:/sbin"

fatal() {
    echo "FAIL: $*" >&2
    exit 1
}

# The namespace's resolver waits SLOW_TIMEOUT seconds for an answer and asks SLOW_ATTEMPTS times, so a
# candidate in slow.test costs about SLOW_TIMEOUT * SLOW_ATTEMPTS seconds. A script may set either
# between sourcing this file and start_name_servers (the resolver's own defaults are 5 and 2).
SLOW_TIMEOUT=2
SLOW_ATTEMPTS=1

# check_arguments <extras> "$@": sets MODE from what the script was given, native <program> or wine
# <wine-run.sh> <program.exe> <wine prefix> followed by the arguments named in <extras> (" <wine>", or ""
# for none); anything else prints the usage and ends the script with status 2.
check_arguments() {
    local extras=$1 wanted=-1
    shift
    MODE=${1:-}
    case "$MODE" in
    native) wanted=2 ;;
    wine) wanted=$((4 + $(echo "$extras" | wc -w))) ;;
    esac
    if [ "$#" != "$wanted" ]; then
        echo "usage: $0 native <program> | $0 wine <wine-run.sh> <program.exe> <wine prefix>$extras" >&2
        exit 2
    fi
}

enter_namespace() {
    [ -n "${WAYFINDERMARK_E2E_INSIDE:-}" ] && return 0
    [ "$(id -u)" = 0 ] || fatal "the suite must run as root to make its namespace"
    local tool
    for tool in unshare ip setpriv dnsmasq mount iconv cmp stat touch flock /usr/bin/python3; do
        command -v "$tool" >/dev/null || fatal "$tool is not installed"
    done
    WAYFINDERMARK_E2E_INSIDE=1 exec unshare --net --mount --propagation private -- "$BASH" "$0" "$@"
    fatal "cannot make a network and mount namespace"
}

NAMESPACE_PIDS=()
WINE_HOSTS_SAVED=
WINE_OWN_SERVER=

# A save of the default file natively takes its lock on /etc/.hosts.lock, in the machine's own /etc; one
# that the suite made goes with it.
ETC_LOCK_FILE=/etc/.hosts.lock
[ -e "$ETC_LOCK_FILE" ] && ETC_LOCK_FILE=

leave_namespace() {
    local pid
    [ -n "$ETC_LOCK_FILE" ] && rm -f "$ETC_LOCK_FILE"
    for pid in "${NAMESPACE_PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    [ -n "$WINE_OWN_SERVER" ] && WINEPREFIX=$WINE_OWN_SERVER /usr/lib/wine/wineserver64 -k 2>/dev/null
    [ -n "$WINE_HOSTS_SAVED" ] && cp -p "$WORK/wine-hosts.saved" "$WINE_HOSTS_SAVED"
    umount /etc/hosts /etc/resolv.conf 2>/dev/null
    [ -f "$WORK/nsswitch.conf" ] && umount /etc/nsswitch.conf 2>/dev/null
    rm -rf "$WORK"
}

# Waits until `check` succeeds, or fails the script with `what` when process `pid` has ended or 5 s pass.
await() {
    local pid=$1 what=$2
    shift 2
    for _ in $(seq 100); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || fatal "$what did not start"
        sleep 0.05
    done
    "$@" || fatal "$what does not answer"
}

start_name_servers() {
    ip link set lo up || fatal "cannot bring up the loopback interface"
    WORK=$(mktemp -d /tmp/wayfindermark-e2e.XXXXXX) || fatal "cannot make a work folder"
    chmod 755 "$WORK"
    trap leave_namespace EXIT
    trap 'exit 1' INT TERM HUP # a stopped run still ends the servers and puts the Wine hosts file back

    printf 'nameserver 127.0.0.1\noptions attempts:%d timeout:%d\n' "$SLOW_ATTEMPTS" "$SLOW_TIMEOUT" \
        >"$WORK/resolv.conf"
    printf '127.0.0.1 localhost\r\n' >"$WORK/hosts"
    mount --bind "$WORK/resolv.conf" /etc/resolv.conf || fatal "cannot bind /etc/resolv.conf"
    mount --bind "$WORK/hosts" /etc/hosts || fatal "cannot bind /etc/hosts"
    if [ -e /etc/nsswitch.conf ]; then
        printf 'hosts: files dns\n' >"$WORK/nsswitch.conf"
        mount --bind "$WORK/nsswitch.conf" /etc/nsswitch.conf || fatal "cannot bind /etc/nsswitch.conf"
    fi

    # Queries for slow.test go on to a server that never answers, so each costs the resolver's timeout;
    # its log has a line "<milliseconds> <name>" per query.
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/silent-dns.py" 127.0.0.2 53 "$WORK/silent.log" \
        2>"$WORK/silent.err" &
    NAMESPACE_PIDS+=($!)
    await "${NAMESPACE_PIDS[-1]}" "the silent name server" grep -qs ready "$WORK/silent.log"

    # Queries for failing.test go on to a server that answers each with SERVFAIL: no answer either, at once.
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/silent-dns.py" 127.0.0.3 53 "$WORK/failing.log" servfail \
        2>"$WORK/failing.err" &
    NAMESPACE_PIDS+=($!)
    await "${NAMESPACE_PIDS[-1]}" "the failing name server" grep -qs ready "$WORK/failing.log"

    # Every other .test name without a record is answered NXDOMAIN; nothing is forwarded anywhere else.
    dnsmasq --keep-in-foreground --conf-file=/dev/null --pid-file= --user=root --no-resolv --no-hosts \
        --bind-interfaces --listen-address=127.0.0.1 --port=53 --local=/test/ --server=/slow.test/127.0.0.2 \
        --server=/failing.test/127.0.0.3 \
        --log-queries --log-facility="$WORK/dns.log" --host-record=ready.test,192.0.2.99 "$@" \
        2>"$WORK/dnsmasq.err" &
    NAMESPACE_PIDS+=($!)
    await "${NAMESPACE_PIDS[-1]}" "dnsmasq" getent hosts ready.test >/dev/null
}

# own_wine_server <prefix>: Wine makes a program's sockets in its server process, and a program finds the
# server of its prefix through a socket file below TMPDIR, which a server that another suite started outside
# this namespace would answer: its sockets would connect to the loopback addresses out there. A TMPDIR of
# the namespace's own makes the first program here start a server in the namespace; leave_namespace ends
# it.
own_wine_server() {
    mkdir -m 700 "$WORK/wine-servers" || fatal "cannot make a folder for the namespace's Wine server"
    export TMPDIR=$WORK/wine-servers
    WINE_OWN_SERVER=$1
}

# Sets RUN (the command that starts the program), DEFAULT_PATH (what its messages call the default hosts
# file), DEFAULT_FILE (where that file is here), EOL (how a message line ends, as a printf escape) and
# FAILURE_STATUS (the exit status of -1).
choose_program() {
    MODE=$1
    if [ "$MODE" = native ]; then
        # A copy in a world-readable folder, so that the unprivileged user can start it too.
        mkdir "$WORK/bin" && cp "$2" "$WORK/bin/wayfindermark" && chmod 755 "$WORK/bin" "$WORK/bin/wayfindermark" ||
            fatal "cannot copy the program $2"
        RUN=("$WORK/bin/wayfindermark")
        DEFAULT_PATH=/etc/hosts
        DEFAULT_FILE=/etc/hosts
        EOL='\n' # messages end as POSIX lines do
    else
        [ -x "$2" ] || fatal "no Wine runner $2"
        [ -f "$3" ] || fatal "no program $3"
        RUN=("$(realpath "$2")" "$(realpath "$3")")
        DEFAULT_PATH=C:/windows/system32/drivers/etc/hosts
        DEFAULT_FILE="$(realpath "$4")/drive_c/windows/system32/drivers/etc/hosts"
        [ -f "$DEFAULT_FILE" ] || fatal "the Wine prefix has no hosts file at $DEFAULT_FILE"
        cp -p "$DEFAULT_FILE" "$WORK/wine-hosts.saved" && WINE_HOSTS_SAVED=$DEFAULT_FILE
        own_wine_server "$(realpath "$4")"
        EOL='\r\n' # messages end as Windows lines do
    fi
    # main returns -1: Linux reports the low 8 bits of the exit status, and so does Wine for the
    # Windows exit code 0xFFFFFFFF.
    FAILURE_STATUS=255
}
