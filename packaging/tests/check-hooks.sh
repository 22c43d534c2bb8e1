#!/bin/sh
# Checks the network hooks of the package with a stand-in systemctl: which events start a run, that each
# asks for exactly `systemctl restart --no-block wayfindermark.service` (a start would join a run that is
# going, and the event would get no run of its own), and that a hook exits with the status of what it
# asked for.
#
# Usage: check-hooks.sh <package.deb>
set -eu
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-hooks: $*" >&2
    exit 1
}
dpkg-deb -x "$deb" "$work/root"
networkmanager=$work/root/usr/lib/NetworkManager/dispatcher.d/90-wayfindermark
networkd=$work/root/usr/lib/networkd-dispatcher/routable.d/wayfindermark

# The stand-in records its arguments and exits with $SYSTEMCTL_STATUS.
mkdir "$work/bin"
cat >"$work/bin/systemctl" <<'STANDIN'
#!/bin/sh
echo "$*" >>"$CALLS"
exit "${SYSTEMCTL_STATUS:-0}"
STANDIN
chmod 755 "$work/bin/systemctl"
CALLS=$work/calls
export CALLS

# run <expected calls> <systemctl status> <expected status> <hook> [arguments...]
run() {
    expected=$1 systemctl_status=$2 expected_status=$3 hook=$4
    shift 4
    : >"$CALLS"
    status=0
    env -i PATH="$work/bin:/usr/bin:/bin" CALLS="$CALLS" SYSTEMCTL_STATUS="$systemctl_status" \
        "$hook" "$@" >/dev/null 2>&1 || status=$?
    [ "$(cat "$CALLS")" = "$expected" ] || fail "$(basename "$hook") $*: ran systemctl '$(cat "$CALLS")'"
    [ "$status" = "$expected_status" ] ||
        fail "$(basename "$hook") $*: exit status $status, expected $expected_status"
}

restart="restart --no-block wayfindermark.service"
# NetworkManager's events: every one that can change what a name resolves to, going down included.
for event in up down vpn-up vpn-down dhcp4-change dhcp6-change dns-change connectivity-change; do
    run "$restart" 0 0 "$networkmanager" eth0 "$event"
done
for event in pre-up pre-down vpn-pre-up vpn-pre-down hostname reapply ""; do
    run "" 0 0 "$networkmanager" eth0 "$event"
done
run "$restart" 5 5 "$networkmanager" wg0 vpn-down
# networkd-dispatcher runs the hook of routable.d with no arguments, the link in the environment.
run "$restart" 0 0 "$networkd"
run "$restart" 1 1 "$networkd"
echo "check-hooks: both hooks restart the service on every event that can move a name and pass its status on"
