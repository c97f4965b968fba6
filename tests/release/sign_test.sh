#!/bin/sh
# A release signed by scripts/sign.sh with a throwaway key passes the
# README's two checks, the signature and then the checksums; a changed byte
# in SHA256SUMS, in its signature or in a file it names fails them.
#
#   sh sign_test.sh
set -eu

src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "sign_test: $*" >&2
    failures=$((failures + 1))
}

# The README's verify step, in the release's folder.
verify() {
    (cd "$work/release" && signify-openbsd -V -q -p "$work/key.pub" -m SHA256SUMS &&
        sha256sum --check --strict --quiet SHA256SUMS) >/dev/null 2>&1
}

# A copy of the release with byte $2 of file $1 changed.
release_with_change() {
    rm -rf "$work/release" && cp -R "$work/signed" "$work/release"
    byte=$(od -An -tu1 -j "$2" -N1 "$work/release/$1" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$work/release/$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

mkdir "$work/signed"
printf 'the tarball\n' >"$work/signed/kestrawl-0-linux-i386.tar.gz"
printf 'the package\n' >"$work/signed/kestrawl_0_i386.deb"
(cd "$work/signed" && sha256sum ./*.gz ./*.deb | sed 's|  \./|  |' >SHA256SUMS)
signify-openbsd -G -n -q -p "$work/key.pub" -s "$work/key.sec"
sh "$src/scripts/sign.sh" "$work/key.sec" "$work/signed" >/dev/null

cp -R "$work/signed" "$work/release"
verify || fail "the signed release does not verify"
for change in SHA256SUMS:0 SHA256SUMS:70 SHA256SUMS.sig:60 kestrawl_0_i386.deb:4; do
    release_with_change "${change%:*}" "${change#*:}"
    if verify; then fail "a changed byte ${change#*:} in ${change%:*} still verifies"; fi
done

# Another key's signature is not ours.
signify-openbsd -G -n -q -p "$work/other.pub" -s "$work/other.sec"
rm -rf "$work/release" && cp -R "$work/signed" "$work/release"
cp "$work/other.pub" "$work/key.pub"
if verify; then fail "the signature verifies with another key"; fi

# Nothing is signed that does not match its checksums.
printf 'changed\n' >"$work/signed/kestrawl_0_i386.deb"
if sh "$src/scripts/sign.sh" "$work/key.sec" "$work/signed" >/dev/null 2>&1; then
    fail "sign.sh signed a SHA256SUMS that does not match its files"
fi

[ "$failures" -eq 0 ] || exit 1
echo "sign_test: a signed SHA256SUMS verifies; a changed byte, another key or unmatched files fail"
