#!/usr/bin/env bash
# Runs a command with the local test servers: run-with-server.sh <folder> <command> [args...]
# Starts them on free loopback ports, runs the command and stops them. The command's exit status is
# passed on. It sees:
#   TARVIK_TEST_SERVER            http://127.0.0.1:<port>
#   TARVIK_TEST_TLS_SERVER        https://127.0.0.1:<port>, a fresh self-signed certificate (untrusted)
#   TARVIK_TEST_HTTPS_SERVER      https://localhost:<port>, a certificate of the test root (trusted)
#   TARVIK_TEST_UNTRUSTED_SERVER  https://localhost:<port>, self-signed for localhost (untrusted root)
#   TARVIK_TEST_WRONGNAME_SERVER  https://localhost:<port>, the test root's certificate for another name
#   TARVIK_TEST_EXPIRED_SERVER    https://localhost:<port>, the test root's certificate, expired
#   TARVIK_TEST_PROXY             127.0.0.1:<port>, a proxy (tests/server/test_proxy.py) whose
#                                 ".invalid" hosts reach TARVIK_TEST_SERVER
# The HTTPS servers need openssl (scripts/setup-deps.sh installs it). A server that does not start is a
# failure, never a reason to skip the tests that need it. The test root (tests/server/make-test-certs.sh)
# is added to the Wine prefix's root store once per prefix when TARVIK_TRUST_HELPER names the helper
# program (tests/harness/TrustTestRoot.cpp) and TARVIK_ARCH its architecture.
set -uo pipefail
folder="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
servers=()
trap 'for s in "${servers[@]}"; do kill "$s" 2>/dev/null; wait "$s" 2>/dev/null; done; rm -rf "$work"' EXIT

# launch <name> <program> [args...]: starts one server, its port to come in $work/<name>.
launch() {
    local name="$1"
    shift
    python3 "$@" >"$work/$name" 2>/dev/null &
    servers+=("$!")
}

# port_of <name>: waits for the server's port and prints it; a server that does not start ends the run.
port_of() {
    local port=""
    for _ in $(seq 1 100); do
        port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/$1")"
        [ -n "$port" ] && break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "run-with-server: the test server '$1' did not start (is openssl installed? scripts/setup-deps.sh)" >&2
        exit 1
    fi
    echo "$port"
}

launch plain "$here/test_server.py" "$folder"
if ! certs="$("$here/make-test-certs.sh")"; then
    echo "run-with-server: the test certificates could not be made (is openssl installed? scripts/setup-deps.sh)" >&2
    exit 1
fi
launch tls "$here/test_server.py" "$folder" --tls
for name in trusted untrusted wrongname expired; do
    launch "$name" "$here/test_server.py" "$folder" --cert "$certs/$name.pem" --key "$certs/$name.key"
done

port="$(port_of plain)" || exit 1
export TARVIK_TEST_SERVER="http://127.0.0.1:$port"
launch proxy "$here/test_proxy.py" "127.0.0.1:$port"
proxy_port="$(port_of proxy)" || exit 1
export TARVIK_TEST_PROXY="127.0.0.1:$proxy_port"
tls_port="$(port_of tls)" || exit 1
export TARVIK_TEST_TLS_SERVER="https://127.0.0.1:$tls_port"
for name in trusted untrusted wrongname expired; do
    p="$(port_of "$name")" || exit 1
    case "$name" in
        trusted) export TARVIK_TEST_HTTPS_SERVER="https://localhost:$p" ;;
        untrusted) export TARVIK_TEST_UNTRUSTED_SERVER="https://localhost:$p" ;;
        wrongname) export TARVIK_TEST_WRONGNAME_SERVER="https://localhost:$p" ;;
        expired) export TARVIK_TEST_EXPIRED_SERVER="https://localhost:$p" ;;
    esac
done
# The prefix trusts the test root from now on (once per prefix and root).
if [ -n "${TARVIK_TRUST_HELPER:-}" ] && [ -n "${TARVIK_ARCH:-}" ]; then
    source "$here/../../scripts/wine-env.sh"
    fingerprint="$(openssl x509 -in "$certs/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')"
    stamp="$WINEPREFIX/.tarvik-test-root-$fingerprint"
    if [ ! -f "$stamp" ]; then
        (
            flock 9
            [ -f "$stamp" ] && exit 0
            der="Z:$(printf '%s' "$certs/ca.der" | tr / '\\')"
            if "$here/../../scripts/wine-run.sh" "$TARVIK_ARCH" "$TARVIK_TRUST_HELPER" "$der"; then
                touch "$stamp"
            else
                echo "run-with-server: the test root could not be added to $WINEPREFIX" >&2
            fi
        ) 9>"$WINEPREFIX.trust.lock"
    fi
fi
"$@"
