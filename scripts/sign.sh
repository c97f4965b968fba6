#!/bin/sh
# Signs a release's SHA256SUMS with the releaser's signify key: writes
# SHA256SUMS.sig beside it, a detached Ed25519 signature.  The key stays
# with the releaser, never in this repository; signify asks for its
# passphrase.  An operator checks the signature with the public key, then the
# files with SHA256SUMS (README.md, "Verifying a release").
#
#   sh scripts/sign.sh SECRET_KEY RELEASE_DIR
set -eu

if [ $# -ne 2 ]; then
    echo "usage: sign.sh SECRET_KEY RELEASE_DIR" >&2
    exit 2
fi
key=$1 sums=$2/SHA256SUMS
[ -f "$key" ] || { echo "sign: no secret key $key" >&2; exit 2; }
[ -f "$sums" ] || { echo "sign: no $sums; make release writes it" >&2; exit 2; }
command -v signify-openbsd >/dev/null 2>&1 ||
    { echo "sign: signify-openbsd is missing; sh scripts/setup.sh test installs it" >&2; exit 2; }
# Whatever SHA256SUMS names must be there and match, or the signature would
# vouch for files no one has checked.
(cd "$2" && sha256sum --check --strict --quiet SHA256SUMS) || { echo "sign: $sums does not match the files" >&2; exit 1; }
signify-openbsd -S -s "$key" -m "$sums" -x "$sums.sig.part"
mv "$sums.sig.part" "$sums.sig"
echo "sign: $sums.sig"
