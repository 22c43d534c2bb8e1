#!/bin/sh
# Checks the Debian package: lintian finds no error or warning, its fields are right, it installs into a
# scratch root with the files and modes of the fixture and enables nothing, an upgrade keeps the unit as
# enabled as it was, and a purge removes everything again: the files, the links `systemctl enable` made,
# the writers' lock file and the service's folder unless a copy is left in it.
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
# libc6 computed from the program, and not the C++ runtime, which is linked in; init-system-helpers for
# deb-systemd-helper, with a version as lintian wants for an essential package.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/(>= [0-9][^)]*)/(>= v)/' | sort | paste -sd ,)
[ "$depends" = "init-system-helpers (>= v),libc6 (>= v)" ] || fail "Depends: $(field Depends)"
# The maintainer scripts start nothing. Whether they enable anything is seen below.
mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in "$work/control/preinst" "$work/control/postinst" "$work/control/prerm" "$work/control/postrm"; do
    [ -f "$script" ] || continue
    if grep -E '(systemctl|deb-systemd-invoke)[^|;&]* (start|restart|reload-or-restart|enable|unmask)( |$)' \
        "$script"; then
        fail "$(basename "$script") starts or enables something"
    fi
done

# Installation into a scratch root, maintainer scripts included (they know DPKG_ROOT and leave the running
# system alone), with the dependencies taken as present.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
# Whatever the machine excludes from installations (documentation in a container) is included here.
dpkg_root() {
    dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null --path-include="*" "$@" \
        >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $* failed"; }
}
# The links of the unit below /etc/systemd/system, as `name -> target` lines.
links() {
    [ -d "$root/etc/systemd" ] || return 0
    find "$root/etc/systemd" -type l -printf '%P -> %l\n' | sort
}
# Everything outside dpkg's own database that is not a folder.
left() { (cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*' ! -path './var/log/*' | sort); }
dpkg_root --install "$deb"
dpkg --root="$root" --listfiles wayfindermark | grep -v '^/\.$' | while read -r path; do
    stat -c '%A %U:%G %n' "$root$path" | sed "s|$root||"
done >"$work/installed"
if ! diff -u "$fixture" "$work/installed"; then
    fail "the installed files differ from $fixture (- expected, + installed)"
fi
[ -z "$(links)" ] || fail "the installation enabled the unit: $(links)"

# The administrator enables the unit (systemctl works on the scratch root as on a system that is not
# running); an upgrade keeps it enabled.
enabled="system/multi-user.target.wants/wayfindermark.service -> /usr/lib/systemd/system/wayfindermark.service"
systemctl --root="$root" enable wayfindermark.service >"$work/enable.log" 2>&1 ||
    { cat "$work/enable.log"; fail "systemctl enable failed"; }
[ "$(links)" = "$enabled" ] || fail "systemctl enable made: $(links)"
dpkg_root --install "$deb"
[ "$(links)" = "$enabled" ] || fail "after an upgrade the links are: $(links)"

# The purge: the files, the links, the lock file that runs leave beside the hosts file and the empty
# folder of the service, with the empty folder of root's copies in it, go; so does the helper's record of
# the links.
mkdir -p "$root/etc" "$root/var/lib/wayfindermark/nxcore-copies-0" && : >"$root/etc/.hosts.lock"
dpkg_root --purge wayfindermark
[ -z "$(left)" ] || fail "left after the purge: $(left | paste -sd ' ')"
[ ! -e "$root/var/lib/wayfindermark" ] || fail "the purge left the empty /var/lib/wayfindermark"

# A copy of a hosts file that a save could not put back stays, and with it its folder.
dpkg_root --install "$deb"
copy=var/lib/wayfindermark/nxcore-copies-0/.hosts.1-2.3.4.orig
mkdir -p "$root/var/lib/wayfindermark/nxcore-copies-0" && echo "127.0.0.1 localhost" >"$root/$copy"
dpkg_root --purge wayfindermark
[ "$(left)" = "./$copy" ] || fail "a purge with a copy in the folder of the service leaves: $(left | paste -sd ' ')"
echo "check-deb: $deb installs the files of $(basename "$fixture"), enables nothing, and a purge after" \
    "systemctl enable leaves nothing but a saved copy"
