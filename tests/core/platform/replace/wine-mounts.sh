#!/bin/sh
# Runs the ReplaceFileContentUnderWine cases of the Windows save tests against real Linux conditions: a
# bind-mounted file, a full 64 KiB tmpfs and a symbolic link. They are set up in a mount namespace of our
# own, with a fresh Wine prefix whose server starts inside it and so sees the mounts.
# Usage: wine-mounts.sh WINE TEST_PROGRAM; it needs root, and fails without it.
set -eu
if [ "$(id -u)" != 0 ]; then
    echo "the Wine mount cases need root for a mount namespace"
    exit 1
fi
if [ "${NX_SAVE_IN_NAMESPACE:-}" != 1 ]; then
    NX_SAVE_IN_NAMESPACE=1 exec unshare --mount --propagation private -- sh "$0" "$@"
fi

wine=$1
program=$2
base=$(mktemp -d /tmp/nx-replace-wine.XXXXXX)
cleanup() {
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    umount -l "$base/disk" "$base/etc/hosts" 2>/dev/null || true
    rm -rf "$base"
}
trap cleanup EXIT
export WINEPREFIX="$base/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$base/disk" "$base/etc" "$base/real" "$base/link"
mount -t tmpfs -o size=64k tmpfs "$base/disk"
head -c 20000 /dev/zero | tr '\0' d >"$base/disk/hosts"
printf 'old bound\n' >"$base/source"
: >"$base/etc/hosts"
mount --bind "$base/source" "$base/etc/hosts"
printf 'old linked\n' >"$base/real/hosts"
ln -s ../real/hosts "$base/link/hosts"
ln -s ../real/missing "$base/link/dangling"

# Without address-space randomisation, as wine-run.sh runs Wine.
setarch "$(uname -m)" -R "$wine" wineboot --init
NX_SAVE_WINE_MOUNTS="$base" setarch "$(uname -m)" -R "$wine" "$program" --gtest_filter='ReplaceFileContentUnderWine.*'

# What Windows code cannot see: the link is still a link, and the file it points to was replaced.
test -L "$base/link/hosts" || { echo "the symbolic link was replaced"; exit 1; }
grep -qx 'new linked' "$base/real/hosts" || { echo "the linked file does not hold the new bytes"; exit 1; }
test -L "$base/link/dangling" || { echo "the dangling link was replaced"; exit 1; }
test ! -e "$base/real/missing" || { echo "a file was created through the dangling link"; exit 1; }
echo "wine mount cases passed"
