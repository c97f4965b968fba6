#!/bin/sh
# Installs the 32-bit toolchain and libraries the build needs, once.
# Does nothing when they are already there; as a non-root user it names the
# command to run and stops.
set -eu

packages="g++-multilib libgtest-dev:i386 libbenchmark-dev:i386"
# The sanitizer and fuzz trees, and the analysers (clang's i386 sanitizer and
# libFuzzer runtimes come with libclang-rt-14-dev).
packages="$packages clang libclang-rt-14-dev clang-tidy clang-format cppcheck"
# valgrind on the 32-bit stand-in host needs the 32-bit C library's symbols.
packages="$packages valgrind libc6-dbg:i386"
# The coverage report.
packages="$packages gcovr"

have_all() {
    dpkg --print-foreign-architectures | grep -qx i386 || return 1
    for p in $packages; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
    done
}

if have_all; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: 32-bit build dependencies are missing; run as root:" >&2
    echo "  sudo sh -c 'dpkg --add-architecture i386 && apt-get update && apt-get install -y $packages'" >&2
    exit 1
fi

echo "setup: installing 32-bit build dependencies: $packages"
dpkg --add-architecture i386
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q $packages
