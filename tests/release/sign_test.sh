#!/bin/sh
# A release signed by scripts/sign.sh with a throwaway key passes the
# README's verify command, which checks the signature, then the checksums,
# then the unpacked files; a changed byte in SHA256SUMS, in its signature or
# in a file it names, or another key, fails it.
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

# shellcheck disable=SC2016 # the backquotes are the README's
verify_command=$(grep -o '`signify-openbsd -V [^`]*`' "$src/README.md" | tr -d '`')
[ "$(printf '%s\n' "$verify_command" | grep -c .)" -eq 1 ] ||
    { echo "sign_test: the README gives no one 'signify-openbsd -V ...' command" >&2; exit 2; }
name=$(printf '%s\n' "$verify_command" | grep -o 'kestrawl-[0-9.]*-linux-i386' | head -n 1)
deb=$(printf '%s\n' "$name" | sed 's/^kestrawl-\(.*\)-linux-i386$/kestrawl_\1_i386.deb/')

# The README's command, in a copy of the release with the public key $1.
verify() {
    rm -rf "$work/check" && cp -R "$work/release" "$work/check" && cp "$1" "$work/check/kestrawl.pub"
    (cd "$work/check" && sh -c "$verify_command") >/dev/null 2>&1
}

# A copy of the signed release with byte $2 of file $1 changed.
release_with_change() {
    rm -rf "$work/release" && cp -R "$work/signed" "$work/release"
    byte=$(od -An -tu1 -j "$2" -N1 "$work/release/$1" | tr -d ' ')
    # shellcheck disable=SC2059 # the format is the one byte
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$work/release/$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

# A release of the README's name: a tarball with its own SHA256SUMS, and a
# package, with SHA256SUMS of both beside them.
mkdir -p "$work/signed" "$work/tree/$name/bin"
printf 'a program\n' >"$work/tree/$name/bin/plughost"
(cd "$work/tree/$name" && sha256sum bin/plughost >SHA256SUMS)
tar -C "$work/tree" -czf "$work/signed/$name.tar.gz" "$name"
printf 'the package\n' >"$work/signed/$deb"
(cd "$work/signed" && sha256sum "$name.tar.gz" "$deb" >SHA256SUMS)
signify-openbsd -G -n -q -p "$work/key.pub" -s "$work/key.sec"
sh "$src/scripts/sign.sh" "$work/key.sec" "$work/signed" >/dev/null

cp -R "$work/signed" "$work/release"
verify "$work/key.pub" || fail "the signed release does not verify by the README's command: $verify_command"
for change in SHA256SUMS:0 SHA256SUMS:70 SHA256SUMS.sig:60 "$deb:4" "$name.tar.gz:30"; do
    release_with_change "${change%:*}" "${change#*:}"
    if verify "$work/key.pub"; then fail "a changed byte ${change#*:} in ${change%:*} still verifies"; fi
done

# Another key's signature is not ours.
signify-openbsd -G -n -q -p "$work/other.pub" -s "$work/other.sec"
rm -rf "$work/release" && cp -R "$work/signed" "$work/release"
if verify "$work/other.pub"; then fail "the signature verifies with another key"; fi

# Nothing is signed that does not match its checksums.
printf 'changed\n' >"$work/signed/$deb"
if sh "$src/scripts/sign.sh" "$work/key.sec" "$work/signed" >/dev/null 2>&1; then
    fail "sign.sh signed a SHA256SUMS that does not match its files"
fi

[ "$failures" -eq 0 ] || exit 1
echo "sign_test: the README's verify command passes a signed release; a changed byte, another key or unmatched files fail it"
