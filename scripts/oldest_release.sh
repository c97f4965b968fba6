#!/usr/bin/env bash
# Builds the release in the oldest system it supports, Debian 11 (glibc
# 2.31), as manylinux builds on its oldest: the C library symbols a program
# asks for are those of the system it was linked on, and the C++ runtime that
# plughost carries inside it was built against that C library too.  A Debian
# 11 with the build packages is made once per machine and kept; the tracked
# sources are built in a new copy of it each time, and the tarball, the
# Debian package, SHA256SUMS and the record of the toolchain come out in
# OUT_DIR.  Debian 11 is no longer updated, so the toolchain it gives stays
# the same, and so do the bytes.
#
#   bash scripts/oldest_release.sh OUT_DIR
#
# Run as root; it needs the Debian package registry the first time.
set -u

if [ $# -ne 1 ]; then
    echo "usage: oldest_release.sh OUT_DIR" >&2
    exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "oldest_release: run as root: it makes and enters a chroot" >&2; exit 2; }
mkdir -p "$1" && out=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
me=oldest_release
# shellcheck source=fresh_system.sh
. "$src/scripts/fresh_system.sh"

# What building needs, as scripts/setup.sh build names it for Debian 12.
packages="cmake g++-multilib valgrind dpkg-dev libc6:i386 make"
builder="${XDG_CACHE_HOME:-$HOME/.cache}/fresh-machine/bullseye-release-builder.tar"
if [ ! -f "$builder" ]; then
    fresh_root bullseye
    fresh_step "a Debian 11 to build the release in (once per machine)" "
        dpkg --add-architecture i386
        apt-get update -q >apt.log 2>&1 || { cat apt.log; exit 1; }
        apt-get install -y -q --no-install-recommends $packages >>apt.log 2>&1 || { tail -n 20 apt.log; exit 1; }
        apt-get clean" || exit 1
    for m in dev/pts dev sys proc; do umount "$R/$m"; done
    tar -C "$R" -cf "$builder.$$" . && mv "$builder.$$" "$builder"
    rm -f "$builder.$$"
    fresh_cleanup
fi
base=$builder
fresh_unpack

sh "$src/scripts/copy_sources.sh" "$R/root/kestrawl" || exit 2
# The copy is no git checkout: it is given this tree's date and commit.
stamp=$(printf 'export SOURCE_DATE_EPOCH=%q KESTRAWL_COMMIT=%q' "$(sh "$src/scripts/source_date_epoch.sh")" \
    "$(sh "$src/scripts/source_commit.sh")")

# The release preset's settings: Debian 11's CMake predates presets.
fresh_step "the release, built in Debian 11" "$stamp"'
    cd kestrawl
    cmake -S . -B build/release -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >../build.log 2>&1 &&
        cmake --build build/release -j '"${JOBS:-2}"' >>../build.log 2>&1 &&
        cmake --build build/release --target release_checksums >>../build.log 2>&1 ||
        { tail -n 30 ../build.log; exit 1; }
    sh scripts/buildinfo.sh build/release
    cat build/release/SHA256SUMS' || exit 1

# A signature of the release before is no signature of this one.
rm -f "$out/SHA256SUMS.sig"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$R/root/kestrawl/build/release/CMakeCache.txt")
for f in "kestrawl-$version-linux-i386.tar.gz" "kestrawl_${version}_i386.deb" SHA256SUMS \
    "kestrawl_${version}_i386.buildinfo"; do
    cp "$R/root/kestrawl/build/release/$f" "$out/$f.part" && mv "$out/$f.part" "$out/$f" || exit 1
done
echo "oldest_release: $out holds the release built in Debian 11"
