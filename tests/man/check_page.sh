#!/bin/sh
# Holds a manual page to its program's --help, so that the two, both written
# by hand, cannot drift apart: groff finds nothing to warn of in the page, and
# every option that --help names appears in the page as a reader sees it.
#
#   sh check_page.sh PROGRAM PAGE
set -eu

if [ $# -ne 2 ]; then
    echo "usage: check_page.sh PROGRAM PAGE" >&2
    exit 2
fi
program=$1 page=$2

fail() {
    echo "check_page: $*" >&2
    exit 1
}

# A missing groff fails the test rather than skipping it: an unchecked page
# would pass for a checked one.
command -v groff >/dev/null 2>&1 ||
    fail "groff is missing; sh scripts/setup.sh test installs it (groff-base)"
[ -f "$page" ] || fail "no page $page"

warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff failed on $page: $warnings"
[ -z "$warnings" ] || fail "groff warns of $page:
$warnings"

help=$("$program" --help) || fail "$program --help failed"
# Every -x or --word that does not continue a word, as in "64-bit".
options=$(printf '%s\n' "$help" | grep -oE -- '(^|[^a-zA-Z0-9-])--?[a-z][a-z-]*' |
    sed 's/^[^-]*//' | sort -u)
[ -n "$options" ] || fail "$program --help names no option"

# The page as plain text, without hyphenation and with lines long enough
# that no option is broken across two.
text=$(groff -man -Tascii -P-cbou -rLL=5000n -rHY=0 "$page")
for option in $options; do
    printf '%s\n' "$text" | grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|\$)" ||
        fail "$page does not name $option, which $program --help names"
done
# Every code of a finding that --help lists, one a line after "Findings",
# starts a line of the page's list of them.
codes=$(printf '%s\n' "$help" | sed -n '/^Findings/,/^$/p' | sed -n 's/^  \([a-z0-9-]*\)  .*/\1/p')
for code in $codes; do
    printf '%s\n' "$text" | grep -qE -- "^ +$code( |\$)" ||
        fail "$page does not list the code $code, which $program --help lists"
done
echo "check_page: $page: no groff warning; names all of: $(echo $options) $(echo $codes)"
