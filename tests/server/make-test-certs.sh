#!/usr/bin/env bash
# Makes the tests' certificates once into a folder (default build/test-ca) and prints the folder:
#   ca.pem           the test root, which the test prefixes trust (tests/harness/trust_test_root.cpp)
#   trusted.*        localhost, issued by the test root
#   wrongname.*      wrong-name.invalid, issued by the test root (served on localhost: wrong host name)
#   expired.*        localhost, issued by the test root, valid only in January 2020
#   untrusted.*      localhost, self-signed (no trusted root)
# Wine's certificate policy does not match IP addresses, so the servers are reached as "localhost".
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
folder="${1:-$here/../../build/test-ca}"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
exec 9>"$folder/.lock"
flock 9
if [ -f "$folder/.complete" ]; then
    echo "$folder"
    exit 0
fi
command -v openssl >/dev/null || { echo "make-test-certs: openssl is missing" >&2; exit 1; }
work="$(mktemp -d "$folder/.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Tarvik Test Root" \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem 2>/dev/null

# issue <name> <host> [<start> <end>]: a server certificate for <host> signed by the test root.
issue() {
    local name="$1" host="$2"
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout "$name.key" -out "$name.csr" 2>/dev/null
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:false\n' "$host" >"$name.ext"
    if [ $# -ge 4 ]; then
        # Fixed dates need the CA tool.
        mkdir -p ca-db
        : >ca-db/index.txt
        printf '%s\n' 1000 >ca-db/serial
        cat >ca-db/ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = $work/ca-db/index.txt
serial = $work/ca-db/serial
new_certs_dir = $work/ca-db
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
        openssl ca -batch -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key -startdate "$3" -enddate "$4" \
            -extfile "$name.ext" -in "$name.csr" -out "$name.pem" -notext 2>/dev/null
    else
        openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -sha256 \
            -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    fi
}
issue trusted localhost
issue wrongname wrong-name.invalid
issue expired localhost 20200101000000Z 20200102000000Z
openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost" -keyout untrusted.key -out untrusted.pem 2>/dev/null

for name in ca trusted wrongname expired untrusted; do
    mv "$name.pem" "$folder/$name.pem"
done
for name in trusted wrongname expired untrusted; do
    mv "$name.key" "$folder/$name.key"
done
# The root in DER form, as the trust helper hands it to the certificate store.
openssl x509 -in "$folder/ca.pem" -outform DER -out "$folder/ca.der"
touch "$folder/.complete"
echo "$folder"
