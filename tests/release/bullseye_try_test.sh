#!/usr/bin/env bash
# Runs the release tarball in a fresh Debian 11 (glibc 2.31, the oldest C
# library the README names): the README's check of the unpacked files and its
# "try it first" command, the checker on the example list, and --version of
# both programs; then the Debian package beside it, installed by the README's
# command.  Prints each step's verdict; exits 0 only if all passed.
#
#   bash bullseye_try_test.sh RELEASE_DIR   (the folder that holds the tarball)
#
# Run as root; it needs the Debian package registry.
# The steps are scripts in single quotes, for the chroot's bash to expand.
# shellcheck disable=SC2016
set -u

if [ $# -ne 1 ]; then
    echo "usage: bullseye_try_test.sh RELEASE_DIR" >&2
    exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "bullseye_try_test: run as root: it makes and enters a chroot" >&2; exit 2; }
src=$(cd "$(dirname "$0")/../.." && pwd)
set -- "$1"/kestrawl-*-linux-i386.tar.gz
[ $# -eq 1 ] && [ -f "$1" ] || { echo "bullseye_try_test: no one release tarball in $(dirname "$1")" >&2; exit 2; }
tarball=$1 name=$(basename "$1" .tar.gz)
version=${name#kestrawl-} version=${version%-linux-i386}
deb=kestrawl_${version}_i386.deb

# The README's command that runs plughost on the examples.
try_command=$(grep -o '`bin/plughost --root examples [^`]*`' "$src/README.md" | tr -d '`')
[ "$(printf '%s\n' "$try_command" | grep -c .)" -eq 1 ] ||
    { echo "bullseye_try_test: the README gives no one 'bin/plughost --root examples ...' command" >&2; exit 2; }

me=bullseye_try_test
# shellcheck source=../../scripts/fresh_system.sh
. "$src/scripts/fresh_system.sh"
readme_install_command "$deb"
fresh_root bullseye
cp "$tarball" "$(dirname "$tarball")/$deb" "$R/root/" || exit 2

fresh_step "the 32-bit C library of Debian 11" '
    apt-get update -q >apt.log 2>&1 || { cat apt.log; exit 1; }
    apt-get install -y -q libc6-i386 >>apt.log 2>&1 || { tail -n 20 apt.log; exit 1; }
    dpkg-query -W -f="\${Package} \${Version}\n" libc6-i386' || exit 1

fresh_step "unpack and check it" "
    tar xzf $name.tar.gz && cd $name && sha256sum -c SHA256SUMS | grep -v ': OK\$' || true
    cd /root/$name && sha256sum --check --strict --quiet SHA256SUMS" || exit 1

fresh_step "try it first: $try_command" "
    cd $name && $try_command | tee ../try.out
    grep -q '2 refused, 1 allowed' ../try.out"

fresh_step "kestrawl-check on the example list" "
    cd $name && bin/kestrawl-check examples/guidblocklist.txt | tee ../check.out
    grep -q '^3 entries, .* 0 warnings' ../check.out"

fresh_step "--version" "
    cd $name && bin/plughost --version && bin/kestrawl-check --version"

fresh_step "install: $install_command" "
    $install_command >apt.log 2>&1 || { tail -n 20 apt.log; exit 1; }
    dpkg-query -W -f='\${Package} \${Version} \${Architecture} \${db:Status-Abbrev}\n' kestrawl
    echo '76561198000000001 76561198000000101 Alice' |
        plughost --root /usr/share/doc/kestrawl/examples /usr/lib/kestrawl/kestrawl.so | tee host.out
    grep -q '1 refused, 0 allowed' host.out"

[ $failed -eq 0 ] && echo "bullseye_try_test: $name and $deb run in a fresh Debian 11"
exit $failed
