#!/bin/sh
# Runs the stand-in host under valgrind's memcheck: the example session and
# sessions on malformed input.  Any memory error, and any leak in the host,
# fails the run.
#
# usage: scripts/valgrind.sh BUILD_TREE
set -eu

tree=${1:?usage: scripts/valgrind.sh BUILD_TREE}
host="$tree/plughost/plughost"
plugin="$tree/plugins/kestrawl/kestrawl.so"
blank_probe="$tree/tests/host/probe_blankinfo_plugin.so"
for f in "$host" "$plugin" "$blank_probe"; do
    [ -f "$f" ] || { echo "valgrind: $f is not built" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A list with every kind of line the plugin must survive: a byte-order mark,
# a NUL byte, CR, VT and FF bytes, a lone "/", a line far longer than the
# plugin's buffer, bytes above 0x7F, more entries than the table holds, and
# no LF at the very end.
mkdir "$work/malformed"
{
    printf '\357\273\277765611980000000001\r\n'
    printf '7656\0001198\n'
    printf '\r\v\f\n/\n  \t \n#\n'
    head -c 1000 /dev/zero | tr '\0' 'x'
    printf '\n\377\376\375\n'
    seq 76561198000000000 76561198000001100
    printf 'no-final-lf'
} > "$work/malformed/guidblocklist.txt"

# Queries that parse and queries that do not.
cat > "$work/queries.txt" <<'QUERIES'
76561198000000001 76561198000000002 Listed
76561198000000500 0 Listed by GUID
0 76561198000000900 Listed by SteamID
18446744073709551616 1 Overflow
-1 1 Negative
12x 1 Not digits
1
# a comment

18446744073709551615 18446744073709551615 Highest IDs
QUERIES
# A line past the cap, a name with a control byte.
{
    head -c 10000 /dev/zero | tr '\0' '9'
    printf '\n1 2 a\033b\n'
} >> "$work/queries.txt"

mkdir "$work/empty"

failed=0
run() {
    name=$1
    shift
    echo "valgrind: $name"
    status=0
    valgrind --tool=memcheck --quiet --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
        "$host" "$@" < "$input" > "$work/out" 2> "$work/err" || status=$?
    # plughost's own status (0 to 3) may be non-zero on purpose, for the bad
    # query lines; 4, lost output, cannot happen into a file; 99 is memcheck's.
    if [ "$status" -eq 99 ] || [ "$status" -gt 3 ]; then
        cat "$work/err" >&2
        echo "valgrind: $name: memcheck reported errors (status $status)" >&2
        failed=1
    fi
    # Show how the session ended, so a log shows that it really ran.
    tail -n 1 "$work/out" | sed "s/^/valgrind:   /"
}

input=examples/queries.txt
run "example session" --root examples "$plugin"
input="$work/queries.txt"
run "malformed list and queries" --root "$work/malformed" "$plugin"
run "malformed list, 1-byte reason buffer" --root "$work/malformed" --reason-size 1 "$plugin"
run "missing list file" --root "$work/empty" "$plugin"
input=/dev/null
run "root that escapes" --root "$work/no-such-dir" "$plugin"
head -c 2000 "$plugin" > "$work/cut.so"
run "truncated plugin" "$work/cut.so"

# A plugin that leaves most of its description unwritten: the host must
# show the record it zeroed, not read bytes nobody wrote.
run "description left blank" --root "$work/empty" "$blank_probe" "1 2 A"
[ "$failed" -eq 0 ] && echo "valgrind: all sessions clean"
exit "$failed"
