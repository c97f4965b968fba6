#!/bin/sh
# Prints the commit the programs are built from, for their --version: the
# KESTRAWL_COMMIT already set (even empty), else the commit checked out in the
# git checkout whose top is this tree, marked when tracked files differ from
# it, else nothing (a source tree without git).  A copy of the tree inside
# another checkout is no checkout of its own, as for source_date_epoch.sh.
set -eu

if [ -n "${KESTRAWL_COMMIT+set}" ]; then
    printf '%s' "$KESTRAWL_COMMIT"
    exit 0
fi

src=$(cd "$(dirname "$0")/.." && pwd -P)
top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null || true)
if [ -z "$top" ] || [ "$(cd "$top" && pwd -P)" != "$src" ]; then
    exit 0
fi

# A repository without any commit yet has none to name.
commit=$(git -C "$src" rev-parse --verify --quiet HEAD || true)
if [ -z "$commit" ]; then
    exit 0
fi
# Without optional locks, so that a build never competes with the
# developer's own git commands for the index.
changed=$(git --no-optional-locks -C "$src" status --porcelain --untracked-files=no)
if [ -n "$changed" ]; then
    commit="$commit with uncommitted changes"
fi
printf '%s' "$commit"
