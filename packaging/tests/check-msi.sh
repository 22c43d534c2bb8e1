#!/bin/sh
# Checks the Windows installer under Wine, in a new prefix of its own: msiexec /i puts the program, its
# README, licences and task in Program Files\Wayfindermark and registers the task; the installed program
# updates the prefix's hosts file; an installer of a later version (made from the same .wxs) replaces it
# and keeps the task; msiexec /x takes all of it away again.
#
# Usage: check-msi.sh <package.msi> <prefix folder, made anew> <version> <the .wxs wixl made it from>
set -eu
msi=$(realpath "$1") prefix=$2 version=$3 wxs=$(realpath "$4")
fail() {
    echo "check-msi: $*" >&2
    exit 1
}
for wine in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    [ -x "$wine" ] && break
done
[ -x "$wine" ] || fail "no Wine found"
wineserver=$(dirname "$wine")/wineserver
# Without address-space randomisation, as the build's wine-run.sh runs Wine.
run_wine() { setarch "$(uname -m)" -R "$wine" "$@"; }
WINEPREFIX=$(realpath -m "$prefix")
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
# Whatever runs in the prefix is ended when the check ends, however it ends.
work=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
rm -rf "$WINEPREFIX"
run_wine wineboot --init >/dev/null 2>&1
"$wineserver" -w

# The installer's own fields carry the project's version.
msiinfo export "$msi" Property | tr -d '\r' | grep -qx "ProductVersion	$version\(\.0\)*" ||
    fail "ProductVersion of the MSI is not $version"

folder="$WINEPREFIX/drive_c/Program Files/Wayfindermark"
task="$WINEPREFIX/drive_c/windows/system32/tasks/Wayfindermark"
# install <package.msi>: installs it and checks that every file is in place and the task registered.
install() {
    run_wine msiexec /i "$(run_wine winepath -w "$1" 2>/dev/null)" /qn || fail "msiexec /i $1 failed with status $?"
    for file in wayfindermark.exe wayfindermark-task.xml README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
        [ -f "$folder/$file" ] || fail "$file is not installed by $1"
    done
    # Wine keeps registered tasks as files; it stores only part of a definition, but the description
    # shows the task is the one from the installed XML.
    [ -f "$task" ] || fail "the task is not registered by $1"
    grep -q "Updates the marked entries" "$task" || fail "the task registered by $1 is not the installed one"
}
install "$msi"

hosts="$WINEPREFIX/drive_c/windows/system32/drivers/etc/hosts"
printf '127.0.0.1 localhost\n203.0.113.99 nas # Wayfindermark: 198.51.100.7 203.0.113.7\n' >"$hosts"
program='C:\Program Files\Wayfindermark\wayfindermark.exe'
output=$(run_wine "$program" -f '%SystemRoot%\System32\drivers\etc\hosts') || fail "the installed program failed: $output"
case $output in
"Hosts file C:\\windows\\"[Ss]"ystem32\\drivers\\etc\\hosts updated."*) ;;
*) fail "the installed program says: $output" ;;
esac
printf '127.0.0.1 localhost\r\n198.51.100.7 nas # Wayfindermark: 198.51.100.7 203.0.113.7\r\n' | cmp -s - "$hosts" ||
    fail "the hosts file is not what the run should have made of it: $(od -c "$hosts")"
[ "$(run_wine "$program" --version | tr -d '\r')" = "Wayfindermark $version" ] ||
    fail "the installed program's --version is not $version"

# The next version (only the installer's version differs) upgrades this one: the old product goes, the
# files and the task stay. Uninstalling it then leaves nothing, which also shows that no old product is
# left holding the files.
# Windows Installer compares the first three numbers only: the third goes up. wixl runs beside the .wxs,
# whose file names are relative to it.
current=$(sed -n 's/.*<Product [^>]*Version="\([0-9]*\.[0-9]*\.[0-9]*\)".*/\1/p' "$wxs")
[ -n "$current" ] || fail "no product version in $wxs"
later=$(echo "$current" | awk -F. '{ print $1 "." $2 "." $3 + 1 }')
next=$work/next-version.msi
sed "s/\(<Product [^>]*Version=\)\"$current\"/\1\"$later\"/" "$wxs" >"$wxs.next"
(cd "$(dirname "$wxs")" && wixl --arch x64 --output "$next" "$wxs.next") || fail "wixl cannot make $next"
rm -f "$wxs.next"
install "$next"
run_wine msiexec /x "$(run_wine winepath -w "$next" 2>/dev/null)" /qn || fail "msiexec /x failed with status $?"
[ ! -e "$folder" ] || fail "left after uninstalling: $(ls -A "$folder")"
[ ! -e "$task" ] || fail "the task is still registered after uninstalling"
echo "check-msi: $(basename "$msi") installs, registers its task, runs, upgrades and uninstalls under Wine"
