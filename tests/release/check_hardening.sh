#!/bin/sh
# Reads the ELF of each program in the release tarball and fails unless it
# was built with the hardening the plugin has: relocations read-only and bound
# at load (RELRO, BIND_NOW, for those that are loaded dynamically), a stack
# that cannot run code, fortified C library calls (__*_chk) and the stack
# protector (__stack_chk_fail).  A static program imports nothing, and holds
# the C library's own fortified and protected code, so there both must be
# called from a function of ours.
#
#   sh check_hardening.sh RELEASE_DIR   (the folder that holds the tarball)
set -eu

if [ $# -ne 1 ]; then
    echo "usage: check_hardening.sh RELEASE_DIR" >&2
    exit 2
fi
set -- "$1"/kestrawl-*-linux-i386.tar.gz
[ $# -eq 1 ] && [ -f "$1" ] || { echo "check_hardening: no one release tarball in $(dirname "$1")" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$work" -xzf "$1"
top=$(cd "$work" && echo *)
failures=0

fail() {
    echo "check_hardening: $1: $2" >&2
    failures=$((failures + 1))
}

# Our code's namespaces, in the disassembly's demangled function names.
ours='(hostside|listcheck|listinstall|plughost|release)::'

# Whether a function of ours calls one whose name matches $2, in $1.
called_from_ours() {
    objdump -d -C --no-show-raw-insn "$1" | awk -v ours="$ours" -v callee="call.*<$2>" '
        /^[0-9a-f]+ <.*>:$/ { inside = ($0 ~ ours) }
        inside && $0 ~ callee { found = 1 }
        END { exit !found }'
}

fortified='__[a-z_]+_chk'

check() {
    name=$1 file=$work/$top/$1
    segments=$(readelf --wide --program-headers "$file")
    printf '%s\n' "$segments" | grep -q GNU_RELRO || fail "$name" "no RELRO segment"
    printf '%s\n' "$segments" | grep GNU_STACK | grep -q 'RW ' || fail "$name" "its stack is executable or missing"
    if readelf --dynamic "$file" | grep -q '(NEEDED)'; then
        readelf --dynamic "$file" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
            fail "$name" "not bound at load (no BIND_NOW)"
        imports=$(objdump -T "$file" | awk '/\*UND\*/ { print $NF }')
        printf '%s\n' "$imports" | grep -qx __stack_chk_fail || fail "$name" "imports no __stack_chk_fail"
        printf '%s\n' "$imports" | grep -v '^__stack_chk_fail$' | grep -Eqx "$fortified" ||
            fail "$name" "imports no fortified C library call (__*_chk)"
    else
        called_from_ours "$file" '__stack_chk_fail(_local)?' ||
            fail "$name" "no function of ours calls __stack_chk_fail"
        called_from_ours "$file" "$fortified" || fail "$name" "no function of ours makes a fortified call (__*_chk)"
    fi
}

for program in bin/plughost bin/kestrawl-check plugins/kestrawl.so; do
    check "$program"
done
[ "$failures" -eq 0 ] || exit 1
echo "check_hardening: plughost, kestrawl-check and kestrawl.so: RELRO, BIND_NOW where dynamic, no executable stack, fortified calls, stack protector"
