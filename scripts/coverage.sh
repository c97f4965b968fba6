#!/bin/sh
# Line and branch coverage of the plugin, the stand-in host and the list
# checker, from the .gcda files a test run left in a coverage tree.
#
#   sh scripts/coverage.sh COVERAGE_TREE
#
# The plugin's main.cpp must stand at 100% of lines and branches, less the
# branches scripts/coverage-exclusions.txt names with a reason; the host and
# the checker are reported without a threshold.
set -eu
cd "$(dirname "$0")/.."

tree=$1
plugin=plugins/kestrawl/main.cpp
exclusions=scripts/coverage-exclusions.txt

fail() {
    echo "coverage: $*" >&2
    exit 1
}

# The entries' regexes, one a line, without comments and reasons.
patterns=$(sed -n 's/^\([^#].*\) -- .*/\1/p' "$exclusions")
stale=$(echo "$patterns" | while IFS= read -r pattern; do
    grep -Eq -- "$pattern" "$plugin" || echo "$pattern"
done)
[ -z "$stale" ] || fail "these entries of $exclusions match no line of $plugin: $stale"
# gcovr takes one regex, matched against the whole line.
excluded=
if [ -n "$patterns" ]; then
    excluded=".*($(echo "$patterns" | sed 's/.*/(&)/' | paste -sd'|')).*"
fi

find "$tree" -name '*.gcda' | grep -q . || fail "no .gcda files in $tree; run the tests there first"

# Prints gcovr's table for these options under a title; fails as gcovr does.
report() {
    title=$1
    shift
    echo "== $title"
    status=0
    table=$(gcovr --root . --object-directory "$tree" --txt - "$@") || status=$?
    echo "$table" | sed -n '/^File/,$p'
    return $status
}

# The plugin, as loaded into the fake host and the stand-in host.
report "kestrawl.so: lines" --filter "$plugin" --fail-under-line 100 ||
    fail "$plugin is below 100% of lines"
report "kestrawl.so: branches" --branches --filter "$plugin" \
    ${excluded:+--exclude-branches-by-pattern "$excluded"} --fail-under-branch 100 ||
    fail "$plugin is below 100% of branches; cover it, or list an unreachable branch in $exclusions"

# The C++ programs: branches that only a throwing allocation takes are left
# out, since the tests do not run out of memory.
for program in hostside/ plughost/ tools/kestrawl-check/; do
    report "$program: lines" --filter "$program"
    report "$program: branches" --branches --exclude-throw-branches --filter "$program"
done
