#!/bin/sh
# Checks the manual page: `mandoc -T lint` reports no warning, `man -l` renders it without complaint, and
# the rendered page documents every option the program's usage text lists.
#
# Usage: check-man.sh <page, plain or gzipped> <tool/Usage.txt>
set -eu
page=$1 usage=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-man: $*" >&2
    exit 1
}
# mandoc compares the section in the page with its file name, so the copy keeps the name.
copy=$work/$(basename "${page%.gz}")
case $page in
*.gz) gzip -dc "$page" >"$copy" ;;
*) cp "$page" "$copy" ;;
esac

if ! mandoc -T lint -W warning "$copy" >"$work/lint" 2>&1 || [ -s "$work/lint" ]; then
    cat "$work/lint"
    fail "mandoc -T lint reports warnings"
fi
# groff's own warnings on, hyphens and quotes as plain ASCII so the text can be searched.
if ! LC_ALL=C MANWIDTH=80 MAN_KEEP_STDERR=1 man --warnings -l "$copy" >"$work/rendered" 2>"$work/errors" ||
    [ -s "$work/errors" ]; then
    cat "$work/errors"
    fail "man -l cannot render the page cleanly"
fi
grep -q '^SYNOPSIS' "$work/rendered" || fail "the rendered page has no SYNOPSIS"

# The option names of the usage text: the words before the description on each line after "Options:".
sed -n '/^Options:/,$p' "$usage" | tail -n +2 | sed 's/  .*//; s/,/ /g' | tr ' ' '\n' | grep -E '^(-|/)' |
    sort -u >"$work/options"
[ -s "$work/options" ] || fail "no options found in $usage"
while read -r option; do
    pattern=$(printf '%s' "$option" | sed 's/[]\/$*.^?[]/\\&/g')
    grep -qE -- "(^|[ [,])$pattern([] ,]|$)" "$work/rendered" || fail "the page does not document $option"
done <"$work/options"
echo "check-man: the page lints and renders cleanly and documents $(tr '\n' ' ' <"$work/options")"
