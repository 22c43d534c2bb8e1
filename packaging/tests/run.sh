#!/bin/sh
# Runs every check of the two packages (`make check-package`) and names the ones that failed.
#
# Usage: run.sh <release build folder> <windows-release build folder>, both with their packages built.
set -u
release=$1 windows=$2
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
cache() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
version=$(cache "$release" CMAKE_PROJECT_VERSION)
deb=$release/wayfindermark_${version}_$(dpkg --print-architecture).deb
msi=$windows/wayfindermark-$version-x64.msi
failed=""

check() {
    name=$1
    shift
    echo "=== $name"
    if "$@"; then
        echo "--- $name: passed"
    else
        echo "--- $name: FAILED"
        failed="$failed $name"
    fi
}

# The package builds have no test programs and found no test framework or Wine.
release_builds() {
    for folder in "$release" "$windows"; do
        if [ -e "$folder/CTestTestfile.cmake" ] ||
            grep -E '^(GTest_DIR|GTEST_[A-Z_]*|benchmark_DIR|NX_WINE|NX_GOOGLETEST_SOURCE_DIR):' "$folder/CMakeCache.txt"; then
            echo "$folder has tests or looked for what only tests need"
            return 1
        fi
    done
}

# The version of the project is what both programs report.
versions() {
    [ "$("$release/tool/wayfindermark" --version)" = "Wayfindermark $version" ] || return 1
    cmake -DWINDRES=x86_64-w64-mingw32-windres -DPROGRAM="$windows/tool/wayfindermark.exe" \
        -DVERSION="$version" -DLICENSE="$top/LICENSE" -P "$top/tests/tool/CheckResources.cmake"
}

# The task check itself must notice a task that gets any required setting wrong.
task_faults() {
    task=$top/packaging/windows/wayfindermark-task.xml
    mutant=$(mktemp)
    status=0
    for change in \
        's|<DisallowStartIfOnBatteries>false|<DisallowStartIfOnBatteries>true|' \
        '/<StopIfGoingOnBatteries>/d' \
        's|EventID=10000|EventID=4004|' \
        's|<Delay>PT10S</Delay>|<Delay>PT10M</Delay>|' \
        's|HighestAvailable|LeastPrivilege|' \
        's|S-1-5-18|S-1-5-32-545|' \
        's|PT5M|PT72H|' \
        's|>Queue<|>IgnoreNew<|' \
        's|>Queue<|>StopExisting<|' \
        '/<MultipleInstancesPolicy>/d' \
        's|mit/task"|mit/other"|' \
        's|</Task>||'; do
        sed "$change" "$task" >"$mutant"
        if cmp -s "$task" "$mutant" || python3 "$here/check-task.py" "$mutant" >/dev/null; then
            echo "the task check passes a task changed by $change"
            status=1
        fi
    done
    rm -f "$mutant"
    return $status
}

check release-builds release_builds
check versions versions
check deb sh "$here/check-deb.sh" "$deb" "$here/deb-contents.txt" "$version"
check systemd sh "$here/check-systemd.sh" "$deb"
check hooks sh "$here/check-hooks.sh" "$deb"
check man sh "$here/check-man.sh" "$release/packaging/linux/wayfindermark.8.gz" "$top/tool/Usage.txt"
check task python3 "$here/check-task.py" "$top/packaging/windows/wayfindermark-task.xml" \
    "$windows/packaging/windows/wayfindermark-task.xml"
check task-faults task_faults
check msi sh "$here/check-msi.sh" "$msi" "$windows/wineprefix" "$version" "$windows/packaging/windows/wayfindermark.wxs"

if [ -n "$failed" ]; then
    echo "package checks failed:$failed"
    exit 1
fi
echo "package checks: all passed"
