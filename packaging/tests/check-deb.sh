#!/bin/sh
# Checks the Debian package: lintian finds no error or warning, its fields are right, it installs into a
# scratch root with the files and modes of the fixture, and it removes them all again.
#
# Usage: check-deb.sh <package.deb> <fixture> <version>. The fixture has one line per installed path:
# its mode, owner:group and path, in the order dpkg lists them.
set -eu
deb=$1 fixture=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-deb: $*" >&2
    exit 1
}

# Lintian: any error or warning fails; the informational tags are listed for whoever reads the log.
lintian --display-info "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
if grep -E '^[EW]: ' "$work/lintian" >/dev/null; then
    fail "lintian reports errors or warnings"
fi

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = wayfindermark ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), the project's is $version"
# Computed from the program: the C library, and not the C++ runtime, which is linked in.
case "$(field Depends)" in
"libc6 (>= "*) ;;
*) fail "Depends: $(field Depends)" ;;
esac
case "$(field Depends)" in
*libstdc++* | *libgcc*) fail "Depends names the C++ runtime: $(field Depends)" ;;
esac
# The maintainer scripts enable and start nothing.
mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in "$work/control/preinst" "$work/control/postinst" "$work/control/prerm" "$work/control/postrm"; do
    [ -f "$script" ] || continue
    if grep -E 'systemctl[^|;]*(enable|start|restart|unmask)|deb-systemd-(helper|invoke)' "$script"; then
        fail "$(basename "$script") enables or starts something"
    fi
done

# Installation into a scratch root, maintainer scripts included (they know DPKG_ROOT and leave the running
# system alone), with the dependencies taken as present.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
# Whatever the machine excludes from installations (documentation in a container) is included here.
dpkg_root() {
    dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null --path-include="*" "$@"
}
dpkg_root --install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg --install failed"; }
dpkg_root --listfiles wayfindermark | grep -v '^/\.$' | while read -r path; do
    stat -c '%A %U:%G %n' "$root$path" | sed "s|$root||"
done >"$work/installed"
if ! diff -u "$fixture" "$work/installed"; then
    fail "the installed files differ from $fixture (- expected, + installed)"
fi

# What runs leave beside the hosts file for good, the writers' lock file, goes with a purge.
mkdir -p "$root/etc" && : >"$root/etc/.hosts.lock"
dpkg_root --purge wayfindermark >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge failed"; }
left=$(cd "$root" && find . ! -type d ! -path './var/*')
[ -z "$left" ] || fail "left after removal: $left"
echo "check-deb: $deb installs the files of $(basename "$fixture") and removes them"
