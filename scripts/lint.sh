#!/bin/sh
# Static analysis and style over every C++ file of ours: clang-format, then
# clang-tidy and cppcheck with the compile commands of the build trees; and
# ansible-lint over the Ansible example.
#
#   sh scripts/lint.sh CI_TREE FUZZ_TREE
#
# Both trees must be configured.  Files are found with git, so new ones are
# covered the moment they exist; a source file that no tree compiles is an
# error, since neither analyser would see it.
set -eu
cd "$(dirname "$0")/.."

ci=$1
fuzz=$2
jobs=$(nproc 2>/dev/null || echo 2)
status=0

fail() {
    echo "lint: $*" >&2
    status=1
}

# Every .h and .cpp in the work tree that git tracks or would track (outside
# a git work tree: every one outside build/).
owned() {
    if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp'
    else
        find . -path ./build -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
            sed 's|^\./||'
    fi | while read -r f; do [ -f "$f" ] && echo "$f"; done
}

# The sources that the compile database in tree $1 compiles, relative to here.
compiled_in() {
    sed -n 's|^ *"file": "\(.*\)",*$|\1|p' "$1/compile_commands.json" |
        sed "s|^$(pwd)/||" | sort -u
}

# ---- clang-format ------------------------------------------------------------

echo "lint: clang-format"
owned | xargs clang-format --dry-run -Werror || fail "clang-format: run clang-format -i on the files above"

# ---- clang-tidy --------------------------------------------------------------

compiled_in "$ci" > "$ci/lint-ci-files"
compiled_in "$fuzz" | grep '^fuzz/' > "$ci/lint-fuzz-files" || true
for f in $(owned | grep '\.cpp$'); do
    grep -qxF "$f" "$ci/lint-ci-files" "$ci/lint-fuzz-files" ||
        fail "$f is compiled by neither $ci nor $fuzz, so it is not analysed"
done

echo "lint: clang-tidy ($(cat "$ci/lint-ci-files" "$ci/lint-fuzz-files" | wc -l) files)"
tidy() {
    xargs -P "$jobs" -n 1 clang-tidy --quiet -p "$1" --extra-arg=-Wno-unknown-warning-option \
        < "$2" 2> "$2.log"
}
tidy "$ci" "$ci/lint-ci-files" || fail "clang-tidy found the faults above"
tidy "$fuzz" "$ci/lint-fuzz-files" || fail "clang-tidy found the faults above in fuzz/"

# ---- cppcheck ----------------------------------------------------------------

echo "lint: cppcheck"
for tree in "$ci" "$fuzz"; do
    cppcheck --project="$tree/compile_commands.json" --quiet -j "$jobs" --error-exitcode=1 \
        --std=c++17 --platform=unix32 --library=googletest --library=posix \
        --enable=warning,style,performance,portability --inline-suppr \
        --suppressions-list=.cppcheck-suppressions ||
        fail "cppcheck found the faults above in the sources of $tree"
done

# ---- ansible-lint ------------------------------------------------------------

# From the example's folder, as an operator runs it; offline, so that it
# fetches no collection, and strict, so that a warning fails too.
echo "lint: ansible-lint"
(cd examples/ansible && ansible-lint --offline --strict -q) || fail "ansible-lint found the faults above in examples/ansible"

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
