#!/bin/sh
# Writes BUILD_DIR/kestrawl_VERSION_i386.buildinfo, in the form of Debian's
# .buildinfo: the release's files and their checksums, and the toolchain that
# made them (the system, compiler, C library, CMake, and every package
# installed), so that whoever rebuilds to compare byte for byte knows what
# to match.  Then adds it to SHA256SUMS, so that the signature covers it.
#
#   sh scripts/buildinfo.sh BUILD_DIR
set -eu

if [ $# -ne 1 ]; then
    echo "usage: buildinfo.sh BUILD_DIR" >&2
    exit 2
fi
build=$1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "buildinfo: $build is no configured build tree" >&2; exit 2; }
here=$(dirname "$0")
name="kestrawl_${version}_i386.buildinfo"
files="kestrawl-$version-linux-i386.tar.gz kestrawl_${version}_i386.deb"

{
    echo "Format: 1.0"
    echo "Source: kestrawl"
    echo "Binary: kestrawl"
    echo "Architecture: i386"
    echo "Version: $version"
    echo "Source-Commit: $(sh "$here/source_commit.sh")"
    echo "Source-Date-Epoch: $(sh "$here/source_date_epoch.sh")"
    echo "Build-System: $(. /etc/os-release && echo "$PRETTY_NAME")"
    echo "Build-Architecture: $(dpkg --print-architecture)"
    echo "Compiler: $(g++ --version | head -n 1)"
    # -m32 links against the multilib copy, libc6-dev-i386.
    echo "C-Library: $(dpkg-query -W -f='${Package} ${Version}' libc6-dev-i386)"
    echo "CMake: $(cmake --version | head -n 1)"
    echo "Checksums-Sha256:"
    for f in $files; do
        echo " $(sha256sum "$build/$f" | cut -d' ' -f1) $(stat -c %s "$build/$f") $f"
    done
    echo "Installed-Build-Depends:"
    dpkg-query -W -f='${Package}:${Architecture} (= ${Version}),\n' | LC_ALL=C sort | sed 's/^/ /;$ s/,$//'
} >"$build/$name.part"
mv "$build/$name.part" "$build/$name"
(cd "$build" && sha256sum "$name") >>"$build/SHA256SUMS"
echo "buildinfo: $build/$name"
