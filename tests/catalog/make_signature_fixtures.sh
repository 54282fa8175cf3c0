#!/usr/bin/env bash
# Catalogues and signatures made by openssl for the signature tests, beside the three keys: two the
# test configures (publisher, rolled) and one it does not (stranger).
# make_signature_fixtures.sh OUTPUT-FOLDER CATALOGUE
set -euo pipefail
out="$1"
catalogue="$2"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

for key in publisher rolled stranger; do
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$key.pem" 2>/dev/null
    openssl pkey -in "$key.pem" -pubout -out "$key.pub.pem"
done
# sign KEY FILE [SIGNED-BYTES]: FILE.sig over FILE (or over another file's bytes).
sign() {
    openssl dgst -sha256 -sign "$1.pem" -out sig.der "${3:-$2}"
    { openssl base64 -A -in sig.der; echo; } > "$2.sig"
    rm -f sig.der
}

cp "$catalogue" signed.ini && sign publisher signed.ini
cp "$catalogue" rolled.ini && sign rolled rolled.ini
cp "$catalogue" stranger.ini && sign stranger stranger.ini
cp "$catalogue" nosig.ini

# One byte of the catalogue changed after signing (a letter of a title, still a good catalogue).
cp "$catalogue" changed.ini && sign publisher changed.ini
python3 - changed.ini <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0x20
open(path, "wb").write(bytes(data))
PY

# One byte of the signature changed: the last byte of s.
cp "$catalogue" sigchanged.ini
openssl dgst -sha256 -sign publisher.pem -out sig.der sigchanged.ini
python3 - sig.der <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[-1] ^= 0x01
open(path, "wb").write(bytes(data))
PY
{ openssl base64 -A -in sig.der; echo; } > sigchanged.ini.sig
rm -f sig.der

# The signature of another file.
printf 'another file\n' > other.bin
cp "$catalogue" otherfile.ini && sign publisher otherfile.ini other.bin

# Signature files that are none.
cp "$catalogue" empty.ini && : > empty.ini.sig
cp "$catalogue" broken.ini && sign publisher broken.ini && sed -i 's/^\(.\{10\}\)./\1*/' broken.ini.sig
cp "$catalogue" portal.ini
printf '<!DOCTYPE html>\n<html><head><title>Login</title></head><body>Wi-Fi portal</body></html>\n' > portal.ini.sig

# The private keys are not needed any more.
rm -f publisher.pem rolled.pem stranger.pem
