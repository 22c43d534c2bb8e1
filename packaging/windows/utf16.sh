#!/bin/sh
# Writes a UTF-8 text file as Windows tools write text: UTF-16LE with a byte-order mark, CR LF line ends.
# Usage: utf16.sh <source> <output>
set -eu
{
    printf '\377\376'
    sed 's/$/\r/' "$1" | iconv -f UTF-8 -t UTF-16LE
} >"$2.part"
mv "$2.part" "$2"
