#!/bin/sh
# Holds the release tarball's programs to the oldest C library they are said
# to run on (README.md, "Where it runs"): plughost asks for no glibc symbol
# version above 2.31 (Debian 11, Ubuntu 20.04), the plugin for none above 2.4
# and for no library but libc.so.6, and the checker, static, for none at all.
# Read from each program's dynamic symbols (objdump -T).
#
#   sh check_floor.sh RELEASE_DIR   (the folder that holds the tarball)
set -eu

if [ $# -ne 1 ]; then
    echo "usage: check_floor.sh RELEASE_DIR" >&2
    exit 2
fi
set -- "$1"/kestrawl-*-linux-i386.tar.gz
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "check_floor: no one release tarball in $(dirname "$1")" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$work" -xzf "$1"
top=$work/$(cd "$work" && echo *)
failures=0

fail() {
    echo "check_floor: $*" >&2
    failures=$((failures + 1))
}

# The symbol versions a program asks for above the floor, newest last.
above() {
    objdump -T "$1" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV |
        while read -r v; do
            [ "$(printf '%s\n%s\n' "$v" "$2" | sort -V | tail -n 1)" = "$2" ] || echo "$v"
        done
}

floor_of() {
    name=$1 floor=$2
    [ -n "$(objdump -T "$top/$name" | grep -o 'GLIBC_[0-9.]*' | head -n 1)" ] ||
        fail "$name names no glibc version at all"
    over=$(above "$top/$name" "$floor" | tr '\n' ' ')
    [ -z "$over" ] || fail "$name asks for glibc $over, above its floor $floor:
$(objdump -T "$top/$name" | grep -F -e "$(echo "$over" | sed 's/ *$//; s/\([^ ]*\)/GLIBC_\1)/g; s/ /\n/g')")"
}

floor_of bin/plughost 2.31
floor_of plugins/kestrawl.so 2.4
needed=$(readelf --dynamic "$top/plugins/kestrawl.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || fail "the plugin needs '$needed', not libc.so.6 alone"
if readelf --dynamic "$top/bin/kestrawl-check" | grep -q '(NEEDED)'; then
    fail "kestrawl-check needs a shared library; it is to be static"
fi

[ "$failures" -eq 0 ] || exit 1
echo "check_floor: plughost asks for glibc 2.31 at most, the plugin libc.so.6 at 2.4 at most, kestrawl-check nothing"
