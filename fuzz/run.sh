#!/bin/sh
# Runs the fuzz targets of a built fuzz tree: each over its committed corpus
# first, then each for SECONDS seconds of fuzzing; prints how many inputs ran.
#
#   sh fuzz/run.sh FUZZ_TREE SECONDS [WORK_CORPUS]
#
# New inputs go to WORK_CORPUS/<target> (default: a temporary folder that is
# removed afterwards), never into the committed corpus.  A failing input is
# saved in FUZZ_TREE/artifacts/ and the run stops with its report.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tree=$1
seconds=$2
work=${3:-}
targets="loader ban query list_rules plugin_file"

if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$tree/artifacts" "$tree/logs"

# Runs target $1 with the remaining arguments, its output kept in a log that
# is shown only when the target fails.
run() {
    target=$1
    shift
    log="$tree/logs/$target.log"
    if ! "$tree/fuzz/${target}_fuzzer" -dict="$here/kestrawl.dict" \
        -artifact_prefix="$tree/artifacts/$target-" "$@" > "$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "fuzz: $target failed; its input is in $tree/artifacts/ (full log: $log)" >&2
        exit 1
    fi
}

for t in $targets; do
    run "$t" "$here/corpus/$t"/*
    echo "fuzz: $t: replayed $(grep -c '^Executed ' "$tree/logs/$t.log") committed inputs"
done

# -timeout=10: plugin_file's guard on the plughost it runs is set below it.
total=0
for t in $targets; do
    mkdir -p "$work/$t"
    run "$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        "$work/$t" "$here/corpus/$t"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/logs/$t.log")
    echo "fuzz: $t: $runs inputs in ${seconds}s, no faults"
    total=$((total + runs))
done
echo "fuzz: $total inputs run in all"
