#!/bin/sh
# Checks the Windows installer under Wine, in a new prefix of its own: msiexec /i puts the program, its
# README, licences and task in Program Files\Wayfindermark and registers the task; the installed program
# updates the prefix's hosts file; msiexec /x takes all of it away again.
#
# Usage: check-msi.sh <package.msi> <prefix folder, made anew> <version>
set -eu
msi=$(realpath "$1") prefix=$2 version=$3
fail() {
    echo "check-msi: $*" >&2
    exit 1
}
for wine in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    [ -x "$wine" ] && break
done
[ -x "$wine" ] || fail "no Wine found"
wineserver=$(dirname "$wine")/wineserver
WINEPREFIX=$(realpath -m "$prefix")
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
# Whatever runs in the prefix is ended when the check ends, however it ends.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
rm -rf "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w

# The installer's own fields carry the project's version.
msiinfo export "$msi" Property | tr -d '\r' | grep -qx "ProductVersion	$version\(\.0\)*" ||
    fail "ProductVersion of the MSI is not $version"

folder="$WINEPREFIX/drive_c/Program Files/Wayfindermark"
task="$WINEPREFIX/drive_c/windows/system32/tasks/Wayfindermark"
installer=$("$wine" winepath -w "$msi" 2>/dev/null)
"$wine" msiexec /i "$installer" /qn || fail "msiexec /i failed with status $?"
for file in wayfindermark.exe wayfindermark-task.xml README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    [ -f "$folder/$file" ] || fail "$file is not installed"
done
# Wine keeps registered tasks as files; it stores only part of a definition, but the description shows the
# task is the one from the installed XML.
[ -f "$task" ] || fail "the task is not registered"
grep -q "Updates the marked entries" "$task" || fail "the registered task is not the installed one"

hosts="$WINEPREFIX/drive_c/windows/system32/drivers/etc/hosts"
printf '127.0.0.1 localhost\n203.0.113.99 nas # Wayfindermark: 198.51.100.7 203.0.113.7\n' >"$hosts"
program='C:\Program Files\Wayfindermark\wayfindermark.exe'
output=$("$wine" "$program" -f '%SystemRoot%\System32\drivers\etc\hosts') || fail "the installed program failed: $output"
case $output in
"Hosts file C:\\windows\\"[Ss]"ystem32\\drivers\\etc\\hosts updated."*) ;;
*) fail "the installed program says: $output" ;;
esac
printf '127.0.0.1 localhost\r\n198.51.100.7 nas # Wayfindermark: 198.51.100.7 203.0.113.7\r\n' | cmp -s - "$hosts" ||
    fail "the hosts file is not what the run should have made of it: $(od -c "$hosts")"
[ "$("$wine" "$program" --version | tr -d '\r')" = "Wayfindermark $version" ] ||
    fail "the installed program's --version is not $version"

"$wine" msiexec /x "$installer" /qn || fail "msiexec /x failed with status $?"
[ ! -e "$folder" ] || fail "left after uninstalling: $(ls -A "$folder")"
[ ! -e "$task" ] || fail "the task is still registered after uninstalling"
echo "check-msi: $(basename "$msi") installs, registers its task, runs and uninstalls under Wine"
