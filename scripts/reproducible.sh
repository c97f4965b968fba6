#!/bin/sh
# Builds the release twice, from two copies of this source tree at different
# depths (so every absolute path differs) and under different umasks, and
# fails unless the programs, the tarball and the Debian package come out byte
# for byte the same.  Also checks the tarball's entries: sorted, owned by 0:0,
# dated SOURCE_DATE_EPOCH, and a gzip header with no name and no date; and
# the package's: owned by root, dated SOURCE_DATE_EPOCH.
#
#   sh scripts/reproducible.sh WORK_DIR [JOBS]
set -eu

if [ $# -lt 1 ]; then
    echo "usage: reproducible.sh WORK_DIR [JOBS]" >&2
    exit 2
fi
work=$1 jobs=${2:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
SOURCE_DATE_EPOCH=$(sh "$src/scripts/source_date_epoch.sh")
export SOURCE_DATE_EPOCH
# The copies are no git checkouts: both are given this tree's commit, so that
# --version names it in each as a build of this tree would.
KESTRAWL_COMMIT=$(sh "$src/scripts/source_commit.sh")
export KESTRAWL_COMMIT

fail() {
    echo "reproducible: $*" >&2
    exit 1
}

build_release() (
    umask "$2"
    cd "$1"
    cmake --preset release -B build/release >/dev/null
    cmake --build build/release -j "$jobs" >/dev/null
    cmake --build build/release --target release_checksums >/dev/null
)

rm -rf "$work"
a="$work/a/kestrawl"
b="$work/bb/another/copy"
sh "$src/scripts/copy_sources.sh" "$a"
sh "$src/scripts/copy_sources.sh" "$b"
build_release "$a" 022
build_release "$b" 077

tarball=$(cd "$a/build/release" && echo *.tar.gz)
deb=$(cd "$a/build/release" && echo *.deb)
for f in plugins/kestrawl/kestrawl.so plughost/plughost tools/kestrawl-check/kestrawl-check \
    "$tarball" "$deb" SHA256SUMS; do
    cmp "$a/build/release/$f" "$b/build/release/$f" || fail "$f differs between the two builds"
done

# Same bytes could also mean the commit was lost in both.
told=$("$a/build/release/plughost/plughost" --version | sed -n 2p)
[ "$told" = "${KESTRAWL_COMMIT:+commit $KESTRAWL_COMMIT}" ] ||
    fail "plughost --version names '$told', not the commit '$KESTRAWL_COMMIT'"

t="$a/build/release/$tarball"
names=$(tar -tzf "$t")
[ "$names" = "$(printf '%s\n' "$names" | LC_ALL=C sort)" ] || fail "entries are not sorted by name"
stamp=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M')
TZ=UTC tar -tvzf "$t" --numeric-owner | while read -r _ owner _ day time name; do
    [ "$owner" = 0/0 ] || fail "$name is owned by $owner"
    [ "$day $time" = "$stamp" ] || fail "$name is dated $day $time, not $stamp"
done
# Bytes 3 to 7: flags (FNAME is 8) and the modification time.
header=$(od -An -tu1 -j3 -N5 "$t" | tr -s ' ')
[ "$header" = " 0 0 0 0 0" ] || fail "the gzip header holds a name or a date:$header"

TZ=UTC dpkg-deb -c "$a/build/release/$deb" | while read -r _ owner _ day time name; do
    [ "$owner" = root/root ] || fail "$name in the package is owned by $owner"
    [ "$day $time" = "$stamp" ] || fail "$name in the package is dated $day $time, not $stamp"
done

echo "reproducible: two builds in different folders gave the same programs, tarball and package"
