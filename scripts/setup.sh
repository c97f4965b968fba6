#!/bin/sh
# Installs, once, the Debian packages the build needs, and with `test` also
# those the test suite needs.  Does nothing when they are already there; as a
# non-root user it names the one command to run and stops.
#
#   sh scripts/setup.sh [build|test]
set -eu

# ---- Building: `make`, `make package` ----------------------------------------

# CMake, and g++ with its 32-bit runtime and C library (through gcc-multilib,
# libc6-dev-i386, which also has the static /usr/lib32/libc.a).
build_packages="cmake g++-multilib"
# valgrind's client-request header, with which plughost marks the guard bytes
# after the buffers it lends a plugin as not addressable for memcheck.
build_packages="$build_packages valgrind"
# dpkg-shlibdeps and dpkg-gencontrol, with which `make package` builds the
# Debian package (scripts/deb.sh), and the i386 C library, from whose symbols
# dpkg-shlibdeps computes the package's Depends: with only libc6-i386, the
# 64-bit system's copy that g++-multilib brings, it would name that amd64
# package, which no i386 package can depend on.
build_packages="$build_packages dpkg-dev libc6:i386"

# ---- Testing: `make test` adds these -------------------------------------------

# GoogleTest and Google Benchmark, built for i386.
test_packages="libgtest-dev:i386 libbenchmark-dev:i386"
# The second compiler, the sanitizer and fuzz trees (clang's i386 sanitizer and
# libFuzzer runtimes come with libclang-rt-14-dev), and the analysers.
test_packages="$test_packages clang libclang-rt-14-dev clang-tidy clang-format cppcheck"
# valgrind (a build package) on the 32-bit stand-in host needs the 32-bit C
# library's symbols.
test_packages="$test_packages libc6-dbg:i386"
# Line and branch coverage reports.
test_packages="$test_packages gcovr"
# groff, to lint the manual pages (groff -ww -man -z); a minimal Debian 12 has
# no groff-base, which man-db would otherwise bring.
test_packages="$test_packages groff-base"
# The locale sources localedef builds the tests' Latin-1 locale from, in which
# letter case goes past ASCII.
test_packages="$test_packages locales"
# ansible-playbook, to run the Ansible example on local folders, and setfacl,
# with which it hands its files to the account it becomes.
test_packages="$test_packages ansible-core acl"
# ansible-lint, which make lint runs over the Ansible example: the playbooks'
# syntax, and the role's tasks held to Ansible's own rules.
test_packages="$test_packages ansible-lint"

# python3, whose strict json module reads the checker's --json in the tests.
test_packages="$test_packages python3"

# lintian, whose verdict on the Debian package `make test-deb` checks, and
# debootstrap, with which `make test-deb-install` makes a fresh Debian 12.
test_packages="$test_packages lintian debootstrap"

# signify, with which `make sign` signs a release and the tests check a
# throwaway key's signature.
test_packages="$test_packages signify-openbsd"

# ---- Installing ----------------------------------------------------------------

case "${1:-build}" in
build) packages=$build_packages what="building" ;;
test) packages="$build_packages $test_packages" what="the tests" ;;
*)
    echo "usage: setup.sh [build|test]" >&2
    exit 2
    ;;
esac

# The :i386 packages need the i386 architecture.
case "$packages" in
*:i386*) arch_step="dpkg --add-architecture i386 && " ;;
*) arch_step="" ;;
esac

have_all() {
    if [ -n "$arch_step" ]; then
        dpkg --print-foreign-architectures | grep -qx i386 || return 1
    fi
    for p in $packages; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
    done
}

if have_all; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: packages for $what are missing; run as root:" >&2
    echo "  sudo sh -c '${arch_step}apt-get update && apt-get install -y $packages'" >&2
    exit 1
fi

echo "setup: installing: $packages"
if [ -n "$arch_step" ]; then
    dpkg --add-architecture i386
fi
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q $packages
