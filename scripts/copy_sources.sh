#!/bin/sh
# Copies this source tree's tracked files, as they stand in the work tree
# (edits included), into DIR; outside a git checkout, every file but build/.
#
#   sh scripts/copy_sources.sh DIR
set -eu

if [ $# -ne 1 ]; then
    echo "usage: copy_sources.sh DIR" >&2
    exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z | tar --null --ignore-failed-read -T - -cf -) | tar -C "$1" -xf -
else
    tar -C "$src" --exclude=./build -cf - . | tar -C "$1" -xf -
fi
