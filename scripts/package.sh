#!/bin/sh
# Packs the release tarball from a built tree: the files its install rules
# name, in one folder NAME, with SHA256SUMS for each of them.  The same
# commit gives the same bytes wherever it is built: entries sorted by name,
# owned by 0:0, dated SOURCE_DATE_EPOCH, and no name or date in the gzip header.
#
#   sh scripts/package.sh BUILD_DIR NAME OUT_DIR   ->  OUT_DIR/NAME.tar.gz
set -eu

if [ $# -ne 3 ]; then
    echo "usage: package.sh BUILD_DIR NAME OUT_DIR" >&2
    exit 2
fi
build=$1 name=$2 out=$3
here=$(dirname "$0")
epoch=$(sh "$here/source_date_epoch.sh")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/$name" >/dev/null

# Every file but the list itself, in one fixed order.
(
    cd "$stage/$name"
    find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
        while IFS= read -r f; do sha256sum -- "$f"; done >SHA256SUMS
)

mkdir -p "$out"
tarball="$out/$name.tar.gz"
tar --sort=name --format=gnu --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
    --mode='u+rwX,go+rX,go-w' -C "$stage" -cf - "$name" | gzip -9 -n >"$tarball.part"
mv "$tarball.part" "$tarball"
echo "package: $tarball"
