#!/bin/sh
# Checks the systemd unit of the package: `systemd-analyze verify` passes on it without a word; it runs
# after the resolver and without a start rate limit; and the program, run with the unit's own arguments
# under its capability bounding set, NoNewPrivileges and system call filter, saves a hosts file as the
# service needs to: replaced by a rename, with its owner and mode, for a file of root's and for one of
# another user, and names each line it changed for the journal.
#
# Usage: check-systemd.sh <package.deb>
set -eu
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-systemd: $*" >&2
    exit 1
}

root=$work/root
dpkg-deb -x "$deb" "$root"
unit=$root/usr/lib/systemd/system/wayfindermark.service
program=$root/usr/sbin/wayfindermark

# verify resolves the unit's dependencies (network-online.target ...) and its command in the root, so the
# root gets the machine's units beside the package's; the manual page it checks is the package's.
cp -a -n /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
if ! MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "$unit" >"$work/verify" 2>&1 ||
    [ -s "$work/verify" ]; then
    cat "$work/verify"
    fail "systemd-analyze verify finds fault with the unit"
fi

setting() { sed -n "s/^$1=//p" "$unit"; }
[ "$(setting NoNewPrivileges)" = yes ] || fail "NoNewPrivileges is not set"
# Ordered after the resolver's target, which is passive: the resolver pulls it in, not its users.
case " $(setting After | tr '\n' ' ') " in
*" nss-lookup.target "*) ;;
*) fail "not ordered after nss-lookup.target" ;;
esac
case " $(setting Wants | tr '\n' ' ') $(setting Requires | tr '\n' ' ') " in
*" nss-lookup.target "*) fail "pulls in nss-lookup.target, which only a resolver may" ;;
esac
# Every network event restarts the unit; a start rate limit would refuse the last of a burst.
[ "$(setting StartLimitIntervalSec)" = 0 ] || fail "StartLimitIntervalSec is not 0"
# The unit's own arguments (ExecStart=wayfindermark -v), to which each row adds its file; split into words
# as systemd splits them, the unit quoting none.
# shellcheck disable=SC2046
set -- $(setting ExecStart)
[ "$#" -ge 1 ] && [ "$1" = wayfindermark ] || fail "ExecStart does not run wayfindermark: $*"
shift
arguments=$*
# CAP_CHOWN CAP_FOWNER ... as setpriv's bounding set: -all,+chown,+fowner ...
bounding=-all
for capability in $(setting CapabilityBoundingSet); do
    bounding="$bounding,+$(echo "${capability#CAP_}" | tr '[:upper:]' '[:lower:]')"
done
# The system calls the filter allows, its groups expanded.
expand() {
    systemd-analyze syscall-filter "$1" | tail -n +2 | sed 's/^ *//; /^#/d; /^$/d' | while read -r name; do
        case $name in
        @*) expand "$name" ;;
        *) echo "$name" ;;
        esac
    done
}
for group in $(setting SystemCallFilter); do expand "$group"; done | sort -u >"$work/allowed"
[ -s "$work/allowed" ] || fail "no system call filter in the unit"

# owner:group and mode of the hosts file in each row.
for row in 0:0:644 1234:1234:640; do
    owner=${row%:*}
    mode=${row##*:}
    folder=$work/etc-$mode
    mkdir "$folder"
    printf '127.0.0.1 localhost\n203.0.113.99 nas # Wayfindermark: 198.51.100.7 203.0.113.7\n' >"$folder/hosts"
    chown "$owner" "$folder/hosts"
    chmod "$mode" "$folder/hosts"
    before=$(stat -c %i "$folder/hosts")
    status=0
    # shellcheck disable=SC2086
    setpriv --no-new-privs --inh-caps=-all --bounding-set="$bounding" \
        strace -f -qq -o "$work/trace" "$program" $arguments -f "$folder/hosts" >"$work/output" 2>&1 || status=$?
    [ "$status" = 0 ] && grep -qx "Hosts file $folder/hosts updated." "$work/output" ||
        fail "row $row: status $status, $(cat "$work/output")"
    grep -qx 'line 2: 203\.0\.113\.99 -> 198\.51\.100\.7 (198\.51\.100\.7)' "$work/output" ||
        fail "row $row: the output names no changed line: $(cat "$work/output")"
    grep -q '^198\.51\.100\.7 nas ' "$folder/hosts" || fail "row $row: the file was not rewritten"
    [ "$(stat -c '%u:%g %a' "$folder/hosts")" = "$owner $mode" ] ||
        fail "row $row: owner and mode now $(stat -c '%u:%g %a' "$folder/hosts")"
    [ "$(stat -c %i "$folder/hosts")" != "$before" ] || fail "row $row: rewritten in place, not replaced"
    # Every call the run made must pass the filter.
    sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$work/trace" | sort -u >"$work/made"
    [ -s "$work/made" ] || fail "row $row: strace recorded no call"
    denied=$(comm -23 "$work/made" "$work/allowed")
    [ -z "$denied" ] || fail "row $row: the unit's filter denies calls a save makes: $denied"
done
echo "check-systemd: the unit verifies, runs after the resolver with no start limit, and its sandbox lets" \
    "the program replace hosts files and name the lines it changed"
