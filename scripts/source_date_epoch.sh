#!/bin/sh
# Prints the date the release is stamped with, in seconds since 1970: the
# SOURCE_DATE_EPOCH already set, else the date of the commit being built, else
# (a source tree without git) the time of its newest file, which an unpacked
# source archive keeps.
set -eu

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
    exit 0
fi

src=$(cd "$(dirname "$0")/.." && pwd -P)
top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null || true)
if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$src" ]; then
    git -C "$src" log -1 --format=%ct
    exit 0
fi

find "$src" -path "$src/build" -prune -o -type f -printf '%T@\n' |
    sort -n | tail -n 1 | cut -d . -f 1
