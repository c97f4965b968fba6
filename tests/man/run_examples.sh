#!/bin/sh
# Runs the EXAMPLES of a manual page as written, one block after another, in
# a folder laid out as the unpacked release (bin/, plugins/, examples/), with
# bin/ on PATH, the example lists beside it, server/ holding a list, and all
# of it committed to git: each block must end with status 0.
#
#   sh run_examples.sh PAGE SOURCE_DIR KESTRAWL_CHECK PLUGHOST PLUGIN
set -eu

if [ $# -ne 5 ]; then
    echo "usage: run_examples.sh PAGE SOURCE_DIR KESTRAWL_CHECK PLUGHOST PLUGIN" >&2
    exit 2
fi
page=$1 source=$2 checker=$3 plughost=$4 plugin=$5

fail() {
    echo "run_examples: $*" >&2
    exit 1
}

# Below the build tree, which the caller owns: the install trusts it.
top=$(mktemp -d "$PWD/examples.XXXXXX")
trap 'rm -rf "$top"' EXIT

mkdir "$top/bin" "$top/plugins" "$top/examples" "$top/server"
ln -s "$checker" "$top/bin/kestrawl-check"
ln -s "$plughost" "$top/bin/plughost"
ln -s "$plugin" "$top/plugins/kestrawl.so"
for name in guidblocklist.txt pitfalls.txt queries.txt; do
    cp "$source/examples/$name" "$top/examples/$name"
done
cp "$source/examples/guidblocklist.txt" "$source/examples/pitfalls.txt" "$top/"
cp "$source/examples/guidblocklist.txt" "$top/server/"
(
    cd "$top"
    git init -q .
    git add guidblocklist.txt pitfalls.txt
    git -c user.name=examples -c user.email=examples@localhost commit -qm lists
) || fail "cannot commit the example lists"

# The .EX blocks of the EXAMPLES section, as a reader sees them, each
# followed by a line "@@end".
blocks=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page" |
    sed -n '/^\.EX/,/^\.EE/p' |
    sed -e 's/^\.EX$//' -e 's/^\.EE$/@@end/' \
        -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' -e 's/\\e/\\/g')
[ -n "$blocks" ] || fail "$page shows no example"

count=0 block=
while IFS= read -r line; do
    if [ "$line" = "@@end" ]; then
        count=$((count + 1))
        (cd "$top" && PATH="$top/bin:$PATH" sh -ec "$block") >/dev/null 2>"$top/.err" ||
            fail "example $count of $page failed:
$block
$(cat "$top/.err")"
        block=
    elif [ -n "$line" ]; then
        block="$block$line
"
    fi
done <<EOF
$blocks
EOF
echo "run_examples: $page: $count examples ran"
