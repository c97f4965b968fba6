#!/bin/sh
# Holds the Debian package that `make package` leaves in a release tree to
# what an operator and Debian's tools expect of it, next to the tarball built
# from the same tree: lintian's verdict, the files and where they are, the
# dependency fields, and that its programs name the tarball's release.
#
#   sh check_package.sh RELEASE_TREE   (a release build tree, or make release's folder)
set -eu

if [ $# -ne 1 ]; then
    echo "usage: check_package.sh RELEASE_TREE" >&2
    exit 2
fi
tree=$(cd "$1" && pwd)
if [ -f "$tree/CMakeCache.txt" ]; then
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
else
    version=$(cd "$tree" && ls kestrawl_*_i386.deb 2>/dev/null | sed -n 's/^kestrawl_\(.*\)_i386\.deb$/\1/p')
fi
deb="kestrawl_${version}_i386.deb"
tarball="kestrawl-$version-linux-i386"
failures=0

fail() {
    echo "check_package: $*" >&2
    failures=$((failures + 1))
}

[ -n "$version" ] && [ "$(printf '%s\n' "$version" | wc -l)" -eq 1 ] ||
    { echo "check_package: $tree is no configured release tree and holds no one package" >&2; exit 2; }
command -v lintian >/dev/null 2>&1 ||
    { echo "check_package: lintian is missing; sh scripts/setup.sh test installs it" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$tree/$deb" "$work/deb"
tar -C "$work" -xzf "$tree/$tarball.tar.gz"
shipped="$work/$tarball"

# ---- The checksums beside the two ---------------------------------------------

# make release adds the record of its toolchain.
names=$(sed 's/^[0-9a-f]\{64\}  //' "$tree/SHA256SUMS")
listed="$tarball.tar.gz
$deb"
if [ -f "$tree/kestrawl_${version}_i386.buildinfo" ]; then
    listed="$listed
kestrawl_${version}_i386.buildinfo"
fi
[ "$names" = "$listed" ] || fail "SHA256SUMS names '$names', not the tarball and the package"
# The record names the same files with the same sums.
if [ -f "$tree/kestrawl_${version}_i386.buildinfo" ]; then
    recorded=$(sed -n '/^Checksums-Sha256:$/,/^[^ C]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)/\1  \2/p' \
        "$tree/kestrawl_${version}_i386.buildinfo")
    [ "$recorded" = "$(head -n 2 "$tree/SHA256SUMS")" ] ||
        fail "the .buildinfo records '$recorded', not SHA256SUMS's sums of the tarball and the package"
fi
(cd "$tree" && sha256sum --check --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not match"

# ---- lintian -------------------------------------------------------------------

# No error and no warning; every override is still needed and still matches.
verdict=$(lintian --display-info --fail-on error,warning "$tree/$deb" 2>&1) ||
    fail "lintian fails the package:
$verdict"
case "$verdict" in
*unused-override* | *mismatched-override*) fail "lintian finds stale overrides:
$verdict" ;;
esac

# The programs are built hardened: at its pedantic level too, lintian finds
# no hardening tag on them.  (Its hardening-no-fortify-functions on the
# plugin is a guess from calls whose sizes only the running plugin knows; the
# plugin is built with _FORTIFY_SOURCE as they are.)
pedantic=$(lintian --pedantic -I "$tree/$deb" 2>&1 | grep ' hardening-.*\[usr/bin/') &&
    fail "lintian finds the programs unhardened:
$pedantic"

# ---- The files -----------------------------------------------------------------

# Every file but the examples, with its mode; the examples are the tarball's.
{
    cat <<'EOF'
-rwxr-xr-x ./usr/bin/kestrawl-check
-rwxr-xr-x ./usr/bin/plughost
-rw-r--r-- ./usr/lib/kestrawl/kestrawl.so
-rw-r--r-- ./usr/share/doc/kestrawl/CHANGELOG.md.gz
-rw-r--r-- ./usr/share/doc/kestrawl/README.md.gz
-rw-r--r-- ./usr/share/doc/kestrawl/changelog.gz
-rw-r--r-- ./usr/share/doc/kestrawl/copyright
-rw-r--r-- ./usr/share/lintian/overrides/kestrawl
-rw-r--r-- ./usr/share/man/man1/kestrawl-check.1.gz
-rw-r--r-- ./usr/share/man/man1/plughost.1.gz
EOF
    (cd "$shipped" && find examples -type f) | sed 's|^|-rw-r--r-- ./usr/share/doc/kestrawl/|'
} | LC_ALL=C sort >"$work/expected"
dpkg-deb -c "$tree/$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | LC_ALL=C sort >"$work/listed"
diff -u "$work/expected" "$work/listed" >&2 || fail "the package's files differ from the list above (- expected, + in the package)"
owners=$(dpkg-deb -c "$tree/$deb" | awk '$2 != "root/root"')
[ -z "$owners" ] || fail "entries not owned by root:
$owners"

# No maintainer script: nothing runs at install or removal.  dpkg --verify
# reads the sums of every file.
members=$(dpkg-deb --ctrl-tarfile "$tree/$deb" | tar -t | LC_ALL=C sort | tr '\n' ' ')
[ "$members" = "./ ./control ./md5sums " ] || fail "the control part holds '$members', not control and md5sums"
dpkg-deb -e "$tree/$deb" "$work/control"
(cd "$work/deb" && md5sum --check --strict --quiet "$work/control/md5sums") || fail "md5sums does not match the files"
[ "$(wc -l <"$work/control/md5sums")" -eq "$(grep -c '^-' "$work/listed")" ] ||
    fail "md5sums does not list every file"

# The same texts as the tarball's, compressed where Debian compresses them.
same_text() {
    if ! cmp -s "$1" "$2"; then fail "$1 differs from the tarball's $2"; fi
}
for page in kestrawl-check.1 plughost.1; do
    gzip -dc "$work/deb/usr/share/man/man1/$page.gz" >"$work/$page"
    same_text "$work/$page" "$shipped/share/man/man1/$page"
done
gzip -dc "$work/deb/usr/share/doc/kestrawl/README.md.gz" >"$work/README.md"
same_text "$work/README.md" "$shipped/README.md"
# shellcheck disable=SC2044 # the examples' names hold no blanks
for f in $(cd "$shipped" && find examples -type f); do
    same_text "$work/deb/usr/share/doc/kestrawl/$f" "$shipped/$f"
done
gzip -dc "$work/deb/usr/share/doc/kestrawl/CHANGELOG.md.gz" | cmp -s - "$(dirname "$0")/../../CHANGELOG.md" ||
    fail "CHANGELOG.md.gz is not the source's CHANGELOG.md"

# ---- The fields ----------------------------------------------------------------

field() {
    dpkg-deb --field "$tree/$deb" "$1"
}
[ "$(field Package)" = kestrawl ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not the project's $version"
[ "$(field Architecture)" = i386 ] || fail "Architecture is '$(field Architecture)'"
for f in Pre-Depends Recommends Suggests Conflicts Breaks; do
    [ -z "$(field "$f")" ] || fail "$f is set: '$(field "$f")'"
done

# The C library alone, from the version that the newest symbol version the
# shipped programs and plugin ask for came with.
newest=$(for f in "$work/deb/usr/bin/"* "$work/deb/usr/lib/kestrawl/"*; do
    readelf --version-info --wide "$f"
done | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/.*GLIBC_//' | sort -uV | tail -n 1)
[ -n "$newest" ] || fail "the shipped programs name no C library version"
[ "$(field Depends)" = "libc6 (>= $newest)" ] ||
    fail "Depends is '$(field Depends)', not 'libc6 (>= $newest)' as the programs need"

# ---- The programs --------------------------------------------------------------

# They name the tarball's release and commit, and the package's version.
for program in kestrawl-check plughost; do
    told=$("$work/deb/usr/bin/$program" --version) || fail "$program --version failed in the package"
    [ "$told" = "$("$shipped/bin/$program" --version)" ] ||
        fail "$program in the package says '$told', the tarball's does not"
    [ "$(printf '%s\n' "$told" | sed -n 1p)" = "$program $(field Version)" ] ||
        fail "$program in the package says '$told', not version $(field Version)"
done

# Stripped of their symbol tables only: what the loader and the host see of
# each, its dynamic symbols and its dynamic section, is the tarball's.
dynamic_part() {
    readelf --wide --dyn-syms --dynamic "$1"
}
for pair in bin/kestrawl-check:bin/kestrawl-check bin/plughost:bin/plughost lib/kestrawl/kestrawl.so:plugins/kestrawl.so; do
    ours=$work/deb/usr/${pair%%:*} theirs=$shipped/${pair#*:}
    [ "$(dynamic_part "$ours")" = "$(dynamic_part "$theirs")" ] ||
        fail "${ours#"$work/deb"} is not the tarball's ${pair#*:} with its symbol table stripped"
done

# Stripped, the plugin still loads and refuses as the tarball's does.
run_plugin() {
    (cd "$1" && "$2/plughost" --root "$3" "$4" <"$3/queries.txt")
}
from_deb=$(run_plugin "$work/deb/usr" "$work/deb/usr/bin" share/doc/kestrawl/examples lib/kestrawl/kestrawl.so) ||
    fail "the package's plughost and plugin fail on the examples"
from_tarball=$(run_plugin "$shipped" "$shipped/bin" examples plugins/kestrawl.so)
[ "$from_deb" = "$from_tarball" ] || fail "the package's plughost and plugin print:
$from_deb
where the tarball's print:
$from_tarball"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "check_package: $deb: lintian passes it; its files, fields and programs are as the tarball's"
printf '%s\n' "$verdict" | grep '^[A-Z]: ' | sed 's/^/  lintian: /'
