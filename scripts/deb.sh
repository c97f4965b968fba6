#!/bin/sh
# Builds the Debian package from a built tree: the files its install rules
# name, moved where Debian keeps them, with Debian's own tools.  The C library
# it depends on is what dpkg-shlibdeps finds the programs need; dpkg-gencontrol
# writes the control file from packaging/deb/control.  The same commit gives
# the same bytes wherever it is built: every file dated SOURCE_DATE_EPOCH,
# modes set here, owned by root, and one compressor thread.
#
#   sh scripts/deb.sh BUILD_DIR VERSION OUT_DIR  ->  OUT_DIR/kestrawl_VERSION_i386.deb
set -eu

if [ $# -ne 3 ]; then
    echo "usage: deb.sh BUILD_DIR VERSION OUT_DIR" >&2
    exit 2
fi
build=$1 version=$2 out=$3
src=$(cd "$(dirname "$0")/.." && pwd)
epoch=$(sh "$src/scripts/source_date_epoch.sh")
# The programs and the plugin are 32-bit x86: so is the package.
arch=i386
deb="$out/kestrawl_${version}_$arch.deb"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
tree="$stage/tree"
root="$stage/debian/kestrawl"
doc="$root/usr/share/doc/kestrawl"
cmake --install "$build" --prefix "$tree" >/dev/null

mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/kestrawl" "$root/usr/share/man/man1" "$doc" \
    "$root/usr/share/lintian/overrides"

# Stripped as dh_strip strips: the symbol tables go, the dynamic symbols
# that the host and the plugin find each other by stay.
for program in kestrawl-check plughost; do
    cp "$tree/bin/$program" "$root/usr/bin/"
    strip --remove-section=.comment --remove-section=.note "$root/usr/bin/$program"
done
cp "$tree/plugins/kestrawl.so" "$root/usr/lib/kestrawl/"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/lib/kestrawl/kestrawl.so"

for page in "$tree"/share/man/man1/*.1; do
    gzip -9n <"$page" >"$root/usr/share/man/man1/${page##*/}.gz"
done

# The examples stay uncompressed, to be copied and run as they are.
gzip -9n <"$tree/README.md" >"$doc/README.md.gz"
gzip -9n <"$src/CHANGELOG.md" >"$doc/CHANGELOG.md.gz"
cp -R "$tree/examples" "$doc/examples"
cp "$src/packaging/deb/copyright" "$doc/copyright"
cp "$src/packaging/deb/lintian-overrides" "$root/usr/share/lintian/overrides/kestrawl"

# Debian's changelog of the package; what changed is in CHANGELOG.md.gz.
mkdir -p "$stage/debian"
cp "$src/packaging/deb/control" "$stage/debian/control"
maintainer=$(sed -n 's/^Maintainer: //p' "$stage/debian/control")
cat >"$stage/debian/changelog" <<EOF
kestrawl ($version) bookworm; urgency=medium

  * Kestrawl $version. What changed in this release and in each one
    before it is in CHANGELOG.md.gz beside this file.

 -- $maintainer  $(LC_ALL=C date -u -R -d "@$epoch")
EOF
gzip -9n <"$stage/debian/changelog" >"$doc/changelog.gz"

# Modes by rule, not by the umask the tree was built under.
chmod -R u=rwX,go=rX "$root"
chmod 0644 "$root/usr/lib/kestrawl/kestrawl.so"

(
    cd "$stage"
    export DEB_HOST_ARCH=$arch
    # The static checker needs nothing; the rest is what dpkg-shlibdeps finds.
    dynamic=$(for f in debian/kestrawl/usr/bin/* debian/kestrawl/usr/lib/kestrawl/*; do
        if readelf -d "$f" 2>/dev/null | grep -q '(NEEDED)'; then echo "$f"; fi
    done)
    # shellcheck disable=SC2086 # one word per file, none with blanks
    dpkg-shlibdeps $dynamic
    # Each library package named must be one of the package's architecture:
    # on a machine with only the 64-bit system's copy of the 32-bit C library
    # (libc6-i386), the package would depend on what no i386 system has.
    for name in $(sed -n 's/^shlibs:Depends=//p' debian/substvars | tr ',' '\n' | tr '|' '\n' | sed 's/(.*//'); do
        dpkg-query -W "$name:$arch" >/dev/null 2>&1 || {
            echo "deb: the programs need $name, which is no $arch package here; sh scripts/setup.sh build installs libc6:$arch" >&2
            exit 1
        }
    done
    dpkg-gencontrol -pkestrawl -Pdebian/kestrawl -fdebian/files
)
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod -R u=rwX,go=rX "$root/DEBIAN"
find "$root" -exec touch -h -d "@$epoch" {} +

mkdir -p "$out"
# One compressor thread; dpkg before 1.21 (Debian 11) has only one anyway.
threads=
if dpkg-deb --help | grep -q -- --threads-max; then threads=--threads-max=1; fi
# shellcheck disable=SC2086 # none, or one word
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz $threads --build "$root" "$deb.part" >/dev/null
mv "$deb.part" "$deb"
echo "package: $deb"
