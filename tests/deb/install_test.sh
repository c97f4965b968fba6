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
# once per machine and kept where ../shared/fresh-machine keeps its own.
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

# The README's command, less its sudo: the chroot's shell is root already.
install_command=$(sed -n "s/^sudo \(sh -c '.*apt-get install .*\.\/$deb'\)\$/\1/p" "$src/README.md")
[ "$(printf '%s\n' "$install_command" | grep -c .)" -eq 1 ] ||
    { echo "install_test: the README gives no one 'sudo sh -c ...' command that installs ./$deb" >&2; exit 2; }

# The network steps have a time limit, so that a registry that stops
# answering fails the test instead of hanging it.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/fresh-machine"
base="$cache/bookworm-minbase.tar"
mkdir -p "$cache"
if [ ! -f "$base" ]; then
    command -v debootstrap >/dev/null 2>&1 ||
        { echo "install_test: debootstrap is missing; sh scripts/setup.sh test installs it" >&2; exit 2; }
    echo "install_test: making a minimal Debian 12 (once per machine)..."
    t=$(mktemp -d)
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    timeout 1200 debootstrap --variant=minbase bookworm "$t" ${mirror:+"$mirror"} >"$cache/debootstrap.log" 2>&1 ||
        {
            echo "install_test: debootstrap failed (it needs the Debian package registry); the end of $cache/debootstrap.log:" >&2
            tail -n 5 "$cache/debootstrap.log" | sed 's/^/  /' >&2
            rm -rf --one-file-system "$t"
            exit 2
        }
    # Packed under a name of its own, so that a run cut short or one beside
    # it never leaves a half-written base system in the cache.
    tar -C "$t" -cf "$base.$$" . && mv "$base.$$" "$base"
    rm -rf --one-file-system "$t" "$base.$$"
fi

R=$(mktemp -d)
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    for m in dev/pts dev sys proc; do umount "$R/$m" 2>/dev/null; done
    rm -rf --one-file-system "$R"
}
trap cleanup EXIT
tar -C "$R" -xf "$base" ||
    { echo "install_test: $base is damaged; remove it, and the next run makes it anew" >&2; exit 2; }
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    rm -f "$R/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/debian.sources "$R/etc/apt/sources.list.d/"
fi
cp /etc/resolv.conf "$R/etc/resolv.conf" 2>/dev/null
for m in proc sys dev dev/pts; do
    mount --bind "/$m" "$R/$m" ||
        { echo "install_test: cannot mount /$m in the chroot; it needs root with the right to mount" >&2; exit 2; }
done
cp "$tree/$deb" "$R/root/" || exit 2

# What the package holds, and which of those paths the base system has
# already (/usr/bin and the like), to tell what apt-get remove must take away.
dpkg-deb -c "$tree/$deb" | awk '{ print substr($6, 2) }' | sed 's|/$||' | grep . >"$R/root/package-paths"

failed=0
step() {
    local name=$1 script=$2 rc
    timeout 900 chroot "$R" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "cd /root && $script" \
        </dev/null >"$R/root/log" 2>&1
    rc=$?
    if [ $rc -eq 0 ]; then
        echo "install_test: PASS $name"
        sed 's/^/  /' "$R/root/log"
    else
        echo "install_test: FAIL $name (exit $rc); its output:"
        tail -n 25 "$R/root/log" | sed 's/^/  /'
        failed=$((failed + 1))
    fi
    return $rc
}

step "the base system has no kestrawl" '
    while read -r p; do if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi; done <package-paths >paths-before
    if dpkg-query -W kestrawl >/dev/null 2>&1; then echo "kestrawl is known to dpkg already"; exit 1; fi
    echo "$(wc -l <paths-before) of the paths in the package are there already, all of them folders:"
    while read -r p; do [ -d "$p" ] && [ ! -L "$p" ] || { echo "not a folder: $p"; exit 1; }; done <paths-before
    tr "\n" " " <paths-before; echo' || exit 1

step "install: $install_command" "
    $install_command >apt.log 2>&1 || { cat apt.log; echo \"(apt needs the Debian package registry)\"; exit 1; }
    grep -E '^(Setting up|Unpacking) ' apt.log
    dpkg-query -W -f='\${Package} \${Version} \${Architecture} \${db:Status-Abbrev}\n' kestrawl
    test \"\$(dpkg-query -W -f='\${db:Status-Abbrev}' kestrawl)\" = 'ii '
    dpkg -S /usr/lib/kestrawl/kestrawl.so" || exit 1

step "kestrawl-check on the example list" '
    test "$(command -v kestrawl-check)" = /usr/bin/kestrawl-check
    kestrawl-check --version
    kestrawl-check /usr/share/doc/kestrawl/examples/guidblocklist.txt | tee check.out
    grep -q "^3 entries, .* 0 warnings" check.out'

step "plughost with the packaged plugin refuses a listed player" '
    echo "76561198000000001 76561198000000101 Alice" |
        plughost --root /usr/share/doc/kestrawl/examples /usr/lib/kestrawl/kestrawl.so | tee host.out
    grep -qxF "[Kestrawl] Loaded 3 blocked GUIDs" host.out
    grep -qxF "[Kestrawl] Blocked player '"'Alice'"' (GUID: 76561198000000001)" host.out
    grep -qF "\"You are blocked from this server.\"" host.out'

step "apt-get remove leaves none of its files" '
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
