#!/bin/sh
# Builds and runs the plugin of plughost(1)'s WRITING A PLUGIN as written, in
# a folder laid out as the unpacked release (bin/plughost, include/ with the
# host's headers): its first example block is the source, saved as the page
# says, the second the build line, the third the run, whose standard output
# must be the fourth, byte for byte, with status 0.
#
#   sh run_plugin_example.sh PAGE SOURCE_DIR PLUGHOST
set -eu

if [ $# -ne 3 ]; then
    echo "usage: run_plugin_example.sh PAGE SOURCE_DIR PLUGHOST" >&2
    exit 2
fi
page=$1 source=$2 plughost=$(readlink -f "$3")

fail() {
    echo "run_plugin_example: $*" >&2
    exit 1
}

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir "$top/bin" "$top/include" "$top/blocks"
ln -s "$plughost" "$top/bin/plughost"
cp "$source/plugins/declarations.h" "$source/plugins/function_declarations.h" \
    "$source/plugins/plugin_declarations.h" "$top/include/"

# The section's .EX blocks as a reader sees them, one file each: 1, 2, ...
sed -n '/^\.SH WRITING A PLUGIN/,/^\.SH /p' "$page" |
    sed -n '/^\.EX/,/^\.EE/p' |
    sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' -e 's/\\e/\\/g' |
    awk -v dir="$top/blocks" '
        /^\.EX$/ { n++; file = dir "/" n; printf "" > file; next }
        /^\.EE$/ { close(file); next }
        { print >> file }'
for n in 1 2 3 4; do
    [ -s "$top/blocks/$n" ] || fail "$page: WRITING A PLUGIN has no example block $n"
done

# The name the page saves the source under.
name=$(sed -n '/^\.SH WRITING A PLUGIN/,/^\.SH /p' "$page" |
    sed -n '/^Saved as$/{n;s/^\.IR \([^ ]*\) .*/\1/p;q;}')
[ -n "$name" ] || fail "$page does not say what the source is saved as"
cp "$top/blocks/1" "$top/$name"

(cd "$top" && sh -e blocks/2) 2>"$top/build.err" ||
    fail "the build line failed: $(cat "$top/blocks/2") $(cat "$top/build.err")"
status=0
(cd "$top" && sh -e blocks/3) >"$top/run.out" 2>"$top/run.err" || status=$?
[ "$status" = 0 ] || fail "the run ended with status $status: $(cat "$top/run.err")"
[ ! -s "$top/run.err" ] || fail "the run wrote to standard error: $(cat "$top/run.err")"
cmp -s "$top/run.out" "$top/blocks/4" ||
    fail "the run printed what the page does not show:
$(diff "$top/blocks/4" "$top/run.out")"
echo "run_plugin_example: $page: $name built and ran as shown"
