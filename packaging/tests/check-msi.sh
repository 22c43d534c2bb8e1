#!/bin/sh
# Checks the Windows installer under Wine, in a new prefix of its own: msiexec /i puts the program, its
# README, licences and task in Program Files\Wayfindermark and registers the task and the program's event
# log source; the installed program updates the prefix's hosts file and tells the event log; another build of the same version, and then an installer of a later
# version (both made from the same .wxs), each replace the installed product, leaving one product entry
# and the task; msiexec /x takes all of it away again. An installation whose task registration fails
# leaves no task, not even one that was there before, and the registration is the last step of the
# installation script, so no failure can come after it.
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
# table <msi> <name>: its rows, after the three lines of column names, types and keys.
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
# The custom action that registers the task runs in the installation script (deferred, 0x400), fails the
# installation when it fails (no 0x40, "ignore"), and is the script's last step: nothing after it and
# before InstallFinalize could fail and leave the task of a product that was rolled back.
register=$(table "$msi" CustomAction | awk -F '\t' '$4 ~ /^\/Create / { print $1 }')
[ -n "$register" ] && [ "$(echo "$register" | wc -l)" = 1 ] ||
    fail "no single custom action registers the task: $register"
type=$(table "$msi" CustomAction | awk -F '\t' -v name="$register" '$1 == name { print $2 }')
[ $((type / 1024 % 2)) = 1 ] && [ $((type / 64 % 2)) = 0 ] ||
    fail "$register (type $type) does not run deferred with its failure checked"
last=$(table "$msi" InstallExecuteSequence | awk -F '\t' '{ print $3, $1 }' | sort -n |
    awk '$2 == "InstallFinalize" { print previous; exit } { previous = $2 }')
[ "$last" = "$register" ] || fail "$last, not $register, is the last step before InstallFinalize"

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
    [ "$(products)" = "$(product_code "$1")" ] ||
        fail "installed products after $1: $(products | paste -sd " " -)"
    event_source | grep -qix 'EventMessageFile REG_SZ C:\\Program Files\\Wayfindermark\\wayfindermark.exe' ||
        fail "the program is not registered as its event log's message file by $1: $(event_source)"
    event_source | grep -qx 'TypesSupported REG_DWORD 0x7' || fail "the event source's kinds are not registered by $1"
}
# The values of the program's source in the Application event log, one "name type value" a line.
event_source() {
    { run_wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Wayfindermark' 2>/dev/null ||
        true; } | tr -d '\r' | awk 'NF >= 3 && $2 ~ /^REG_/ { name = $1; type = $2; $1 = $2 = ""; sub(/^ +/, ""); print name, type, $0 }'
}
# The product codes of the Wayfindermark entries among the installed programs, one a line.
products() {
    { run_wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null || true; } |
        tr -d '\r' | awk '/^HKEY_/ { key = $0; sub(/.*\\/, "", key) }
                          $1 == "DisplayName" && $3 == "Wayfindermark" { print key }'
}
product_code() { table "$1" Property | sed -n 's/^ProductCode	//p'; }
# rebuild <output> [<sed script>]: an installer made by wixl from the .wxs, changed by the script if one is
# given, which must then change it. wixl runs beside the .wxs, whose file names are relative to it.
rebuild() {
    sed "${2:-}" "$wxs" >"$wxs.changed"
    [ -z "${2:-}" ] || ! cmp -s "$wxs" "$wxs.changed" || fail "the change $2 leaves $wxs as it is"
    (cd "$(dirname "$wxs")" && wixl --arch x64 --output "$1" "$wxs.changed") || fail "wixl cannot make $1"
    rm -f "$wxs.changed"
}
install "$msi"

hosts="$WINEPREFIX/drive_c/windows/system32/drivers/etc/hosts"
printf '127.0.0.1 localhost\n203.0.113.99 nas # Wayfindermark: 198.51.100.7 203.0.113.7\n' >"$hosts"
program='C:\Program Files\Wayfindermark\wayfindermark.exe'
# Its output goes to nobody here, as under the task: the run also tells the event log, which Wine's
# stand-in only traces.
output=$(WINEDEBUG=trace+eventlog run_wine "$program" -f '%SystemRoot%\System32\drivers\etc\hosts' 2>"$work/trace") ||
    fail "the installed program failed: $output"
grep -q 'ReportEventW L"Hosts file C:\\\\windows\\\\[Ss]ystem32\\\\drivers\\\\etc\\\\hosts updated\.' "$work/trace" ||
    fail "the run did not tell the event log what it said: $(grep -i reportevent "$work/trace" | head -n 3)"
grep -q 'ReportEventA ([0-9A-F]*,0x0004,0x0000,0x00000001,' "$work/trace" ||
    fail "the run's entry is not information of event 1: $(grep -i reportevent "$work/trace" | head -n 3)"
case $output in
"Hosts file C:\\windows\\"[Ss]"ystem32\\drivers\\etc\\hosts updated."*) ;;
*) fail "the installed program says: $output" ;;
esac
printf '127.0.0.1 localhost\r\n198.51.100.7 nas # Wayfindermark: 198.51.100.7 203.0.113.7\r\n' | cmp -s - "$hosts" ||
    fail "the hosts file is not what the run should have made of it: $(od -c "$hosts")"
[ "$(run_wine "$program" --version | tr -d '\r')" = "Wayfindermark $version" ] ||
    fail "the installed program's --version is not $version"

# Another build of the same version gets a product code of its own; it replaces the installed product
# rather than installing beside it (two entries, and uninstalling either would delete the task the other
# relies on).
rebuilt=$work/rebuilt.msi
rebuild "$rebuilt"
[ "$(product_code "$rebuilt")" != "$(product_code "$msi")" ] || fail "a rebuild keeps the product code"
install "$rebuilt"

# The next version (only the installer's version differs) upgrades this one: the old product goes, the
# files and the task stay. Uninstalling it then leaves nothing, which also shows that no old product is
# left holding the files.
# Windows Installer compares the first three numbers only: the third goes up.
current=$(sed -n 's/.*<Product [^>]*Version="\([0-9]*\.[0-9]*\.[0-9]*\)".*/\1/p' "$wxs")
[ -n "$current" ] || fail "no product version in $wxs"
later=$(echo "$current" | awk -F. '{ print $1 "." $2 "." $3 + 1 }')
next=$work/next-version.msi
rebuild "$next" "s/\(<Product [^>]*Version=\)\"$current\"/\1\"$later\"/"
install "$next"
run_wine msiexec /x "$(run_wine winepath -w "$next" 2>/dev/null)" /qn || fail "msiexec /x failed with status $?"
[ ! -e "$folder" ] || fail "left after uninstalling: $(ls -A "$folder")"
[ ! -e "$task" ] || fail "the task is still registered after uninstalling"
[ -z "$(products)" ] || fail "installed products after uninstalling: $(products | paste -sd " " -)"
[ -z "$(event_source)" ] || fail "the event source is still registered after uninstalling: $(event_source)"

# A build whose task registration fails (its definition is not where it points) fails as a whole and is
# rolled back: no product, no files, and no task, not even the one registered by hand before it.
xml="$(run_wine winepath -w "$(dirname "$wxs")/wayfindermark-task.xml" 2>/dev/null)"
run_wine schtasks /Create /F /TN Wayfindermark /XML "$xml" >/dev/null 2>&1 && [ -f "$task" ] ||
    fail "schtasks cannot register the task by hand"
failing=$work/failing.msi
rebuild "$failing" 's|\]wayfindermark-task\.xml&quot;|]no-such-task.xml\&quot;|'
status=0
run_wine msiexec /i "$(run_wine winepath -w "$failing" 2>/dev/null)" /qn || status=$?
[ "$status" != 0 ] || fail "an installation whose task registration fails succeeds"
[ ! -e "$task" ] || fail "a failed installation leaves the task registered"
[ -z "$(products)" ] || fail "installed products after a failed installation: $(products | paste -sd " " -)"
[ ! -e "$folder" ] || fail "a failed installation leaves $(ls -A "$folder")"
echo "check-msi: $(basename "$msi") installs, registers its task, runs, is replaced by a rebuild and by" \
    "the next version, uninstalls, and leaves no task when it fails, under Wine"
