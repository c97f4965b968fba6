#!/usr/bin/env bash
# Builds the release, by the README's `make package`, in a fresh Debian 12
# whose apt knows the main archive alone: no security archive and no updates,
# so its C library headers are those of the point release the archive
# serves, not of a later fix.  Prints the C library it built with, each step's
# verdict and the checksums it gave; exits 0 only if all passed.
#
#   bash bookworm_main_build.sh
#
# Run as root; it needs the Debian package registry.
# The steps are scripts in single quotes, for the chroot's bash to expand.
# shellcheck disable=SC2016
set -u

if [ $# -ne 0 ]; then
    echo "usage: bookworm_main_build.sh" >&2
    exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "bookworm_main_build: run as root: it makes and enters a chroot" >&2; exit 2; }
src=$(cd "$(dirname "$0")/../.." && pwd)
me=bookworm_main_build
# shellcheck source=../../scripts/fresh_system.sh
. "$src/scripts/fresh_system.sh"
fresh_root bookworm

mirror=$(fresh_mirror)
rm -f "$R"/etc/apt/sources.list.d/*
echo "deb ${mirror:-http://deb.debian.org/debian} bookworm main" >"$R/etc/apt/sources.list"
sh "$src/scripts/copy_sources.sh" "$R/root/kestrawl" || exit 2
# The copy is no git checkout: it is given this tree's date and commit.
stamp=$(printf 'export SOURCE_DATE_EPOCH=%q KESTRAWL_COMMIT=%q' "$(sh "$src/scripts/source_date_epoch.sh")" \
    "$(sh "$src/scripts/source_commit.sh")")

fresh_step "apt knows bookworm main alone" '
    apt-get update -q >apt.log 2>&1 || { cat apt.log; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q make >>apt.log 2>&1 || { cat apt.log; exit 1; }
    grep -rh "^deb " /etc/apt/sources.list /etc/apt/sources.list.d/ | tee sources
    test "$(grep -c . sources)" -eq 1 && grep -q " bookworm main$" sources' || exit 1

fresh_step "make package" "$stamp"'
    cd kestrawl && make package >../build.log 2>&1 || { tail -n 30 ../build.log; exit 1; }
    dpkg-query -W -f="\${Package} \${Version}\n" libc6-dev libc6-dev-i386 g++-12 cmake
    cat build/release/SHA256SUMS' || exit 1

fresh_step "the programs it built run" '
    cd kestrawl/build/release
    plughost/plughost --version && tools/kestrawl-check/kestrawl-check --version
    plughost/plughost --root ../../examples plugins/kestrawl/kestrawl.so <../../examples/queries.txt | tail -n 3'

[ $failed -eq 0 ] && echo "bookworm_main_build: the release builds in a Debian 12 with the main archive alone"
exit $failed
