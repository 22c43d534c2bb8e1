#!/bin/sh
# Source lint (`make lint`): the rules of the tree that neither the compiler nor clang-format checks.
#
# Over the tracked files of the working tree:
#   - every text file ends in a newline and has no blanks at the end of a line;
#   - every header (*.h) has #pragma once;
#   - every source, header, *.cmake file and script starts with a one-line role comment (a script on
#     the line after its #! line);
#   - only core/platform/ includes operating-system headers; tests/, bench/ and fuzz/ may too, since
#     they exercise the real system.
# Prints each violation as file:line: message and exits with 1 if there is any.
set -eu
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Tracked text files (git grep -I leaves out binary ones), NUL-separated.
git grep -z -I -l -e '' -- . >"$work/files"

xargs -0 sh -c '
for file; do
    if [ -n "$(tail -c 1 "$file")" ]; then
        echo "$file:$(($(wc -l <"$file") + 1)): no newline at the end of the file"
    fi
done' sh <"$work/files" >>"$work/violations"

xargs -0 awk '
function report(line, message) {
    printf "%s:%d: %s\n", file, line, message
}
# Operating-system headers: Windows SDK and CRT headers, POSIX headers, and our own backend folders.
function is_system_header(name) {
    name = tolower(name)
    return name ~ /^(win[a-z0-9]*|ws2[a-z0-9]*|shl[a-z]*|shellapi|nt[a-z]*|io|process|direct)\.h$/ ||
           name ~ /^(unistd|pthread|fcntl|netdb|dirent|poll|signal|sched|grp|pwd|dlfcn|termios|spawn)\.h$/ ||
           name ~ /^(semaphore|syslog)\.h$/ || name == "csignal" ||
           name ~ /^(sys|arpa|netinet|net)\// ||
           name ~ /^core\/platform\/(win32|posix)\//
}
function start_file() {
    file = FILENAME
    pragma_once = 0
    is_source = file ~ /\.(h|cpp)$/
    role_line = 0
    if (is_source || file ~ /\.(cmake|sh|sh\.in)$/ || $0 ~ /^#!/)
        role_line = $0 ~ /^#!/ ? 2 : 1
    may_include_system = file ~ /^(core\/platform|tests|bench|fuzz)\//
    # The usage text is the words the program prints, and one of its lines ends in a blank.
    may_end_in_blank = file == "tool/Usage.txt"
}
function finish_file() {
    if (file ~ /\.h$/ && !pragma_once)
        report(1, "header without #pragma once")
    if (role_line > last_line)
        report(1, "no one-line role comment at the top of the file")
}
FNR == 1 {
    if (file != "")
        finish_file()
    start_file()
}
{
    last_line = FNR
    text = $0
    sub(/\r$/, "", text)
}
text ~ /[ \t]$/ && !may_end_in_blank {
    report(FNR, "blanks at the end of the line")
}
FNR == role_line {
    if (is_source)
        role = text ~ /^\/\/ +[^ ]/
    else
        role = text ~ /^# +[^ ]/
    if (!role)
        report(FNR, "no one-line role comment at the top of the file")
}
text ~ /^[ \t]*#[ \t]*pragma[ \t]+once[ \t]*$/ {
    pragma_once = 1
}
is_source && !may_include_system && text ~ /^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    included = text
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", included)
    end = match(substr(included, 2), /[>"]/)
    name = substr(included, 2, end - 1)
    included = substr(included, 1, end + 1)
    if (is_system_header(name))
        report(FNR, "operating-system header " included " outside core/platform/")
}
END {
    if (file != "")
        finish_file()
}
' <"$work/files" >>"$work/violations"

cat "$work/violations"
[ ! -s "$work/violations" ]
