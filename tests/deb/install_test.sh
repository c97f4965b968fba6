#!/usr/bin/env bash
# Installs the Debian package of a release tree into a fresh Debian 12 (a
# minimal debootstrap with apt) by the README's one command, runs the checker
# on the example list and the stand-in host with the packaged plugin and one
# query it refuses, then removes the package with apt-get and requires that
# none of its files is left.  Prints each step's verdict; exits 0 only if all
# passed.
#
#   bash install_test.sh RELEASE_TREE
#
# Run as root; it needs the Debian package registry.  The base system is made
# once per machine (scripts/fresh_system.sh).
# The steps are scripts in single quotes, for the chroot's bash to expand.
# shellcheck disable=SC2016
set -u

if [ $# -ne 1 ]; then
    echo "usage: install_test.sh RELEASE_TREE" >&2
    exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "install_test: run as root: it makes and enters a chroot" >&2; exit 2; }
tree=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
deb=kestrawl_${version}_i386.deb
[ -f "$tree/$deb" ] || { echo "install_test: no $tree/$deb; run make package first" >&2; exit 2; }

me=install_test
# shellcheck source=../../scripts/fresh_system.sh
. "$src/scripts/fresh_system.sh"
readme_install_command "$deb"
fresh_root bookworm
# The machine's own archives, the security updates among them.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    rm -f "$R/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/debian.sources "$R/etc/apt/sources.list.d/"
fi
cp "$tree/$deb" "$R/root/" || exit 2

# What the package holds, and which of those paths the base system has
# already (/usr/bin and the like), to tell what apt-get remove must take away.
dpkg-deb -c "$tree/$deb" | awk '{ print substr($6, 2) }' | sed 's|/$||' | grep . >"$R/root/package-paths"

fresh_step "the base system has no kestrawl" '
    while read -r p; do if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi; done <package-paths >paths-before
    if dpkg-query -W kestrawl >/dev/null 2>&1; then echo "kestrawl is known to dpkg already"; exit 1; fi
    echo "$(wc -l <paths-before) of the paths in the package are there already, all of them folders:"
    while read -r p; do [ -d "$p" ] && [ ! -L "$p" ] || { echo "not a folder: $p"; exit 1; }; done <paths-before
    tr "\n" " " <paths-before; echo' || exit 1

fresh_step "install: $install_command" "
    $install_command >apt.log 2>&1 || { cat apt.log; echo \"(apt needs the Debian package registry)\"; exit 1; }
    grep -E '^(Setting up|Unpacking) ' apt.log
    dpkg-query -W -f='\${Package} \${Version} \${Architecture} \${db:Status-Abbrev}\n' kestrawl
    test \"\$(dpkg-query -W -f='\${db:Status-Abbrev}' kestrawl)\" = 'ii '
    dpkg -S /usr/lib/kestrawl/kestrawl.so" || exit 1

fresh_step "kestrawl-check on the example list" '
    test "$(command -v kestrawl-check)" = /usr/bin/kestrawl-check
    kestrawl-check --version
    kestrawl-check /usr/share/doc/kestrawl/examples/guidblocklist.txt | tee check.out
    grep -q "^3 entries, .* 0 warnings" check.out'

fresh_step "plughost with the packaged plugin refuses a listed player" '
    echo "76561198000000001 76561198000000101 Alice" |
        plughost --root /usr/share/doc/kestrawl/examples /usr/lib/kestrawl/kestrawl.so | tee host.out
    grep -qxF "[Kestrawl] Loaded 3 blocked GUIDs" host.out
    grep -qxF "[Kestrawl] Blocked player '"'Alice'"' (GUID: 76561198000000001)" host.out
    grep -qF "\"You are blocked from this server.\"" host.out'

fresh_step "apt-get remove leaves none of its files" '
    apt-get remove -y -q kestrawl >apt.log 2>&1 || { cat apt.log; exit 1; }
    grep -E "^Removing " apt.log
    if dpkg-query -W -f="\${db:Status-Abbrev}" kestrawl 2>/dev/null | grep -q "^i"; then
        echo "kestrawl is still installed"; exit 1
    fi
    while read -r p; do if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi; done <package-paths >paths-after
    if ! cmp -s paths-before paths-after; then
        echo "left behind:"; grep -vxFf paths-before paths-after; exit 1
    fi
    echo "none of its $(wc -l <package-paths) paths is left but the $(wc -l <paths-before) folders the base system had"'

[ $failed -eq 0 ] && echo "install_test: $deb installed, ran and was removed in a fresh Debian 12"
exit $failed
