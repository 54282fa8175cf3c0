#!/usr/bin/env bash
# Signs a catalogue file as its publisher does: FILE.sig, one line of base64 of the DER ECDSA
# signature (SHA-256) over the file's exact bytes.
# sign-catalogue.sh PRIVATE-KEY.pem FILE
set -euo pipefail
key="$1"
file="$2"
# A form the build could not write (no 32-bit Wine here) has no signature either.
[ -f "$file" ] || exit 0
der="$(mktemp)"
trap 'rm -f "$der"' EXIT
openssl dgst -sha256 -sign "$key" -out "$der" "$file"
{ openssl base64 -A -in "$der"; echo; } > "$file.sig.new"
mv "$file.sig.new" "$file.sig"
