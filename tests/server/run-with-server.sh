#!/usr/bin/env bash
# Runs a command with the local test server: run-with-server.sh <folder> <command> [args...]
# Starts the server on a free loopback port, exports TARVIK_TEST_SERVER=http://127.0.0.1:<port>, and
# a second one speaking HTTPS with an untrusted certificate as TARVIK_TEST_TLS_SERVER (its certificate is
# made with openssl), runs the command and stops the servers. The command's exit status is passed on;
# a server that does not start is a failure, never a reason to skip the tests that need it.
set -uo pipefail
folder="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
servers=()
trap 'for s in "${servers[@]}"; do kill "$s" 2>/dev/null; wait "$s" 2>/dev/null; done; rm -rf "$work"' EXIT

# start_server <port file> [--tls]: starts one server and prints its port.
start_server() {
    python3 "$here/test_server.py" "$folder" "${@:2}" >"$1" 2>/dev/null &
    local server=$! port=""
    servers+=("$server")
    for _ in $(seq 1 100); do
        port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$1")"
        [ -n "$port" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    echo "$port"
}

start_server "$work/plain" >"$work/plain.port"
port="$(cat "$work/plain.port")"
if [ -z "$port" ]; then
    echo "run-with-server: the test server did not start" >&2
    exit 1
fi
export TARVIK_TEST_SERVER="http://127.0.0.1:$port"
start_server "$work/tls" --tls >"$work/tls.port"
tls_port="$(cat "$work/tls.port")"
if [ -z "$tls_port" ]; then
    echo "run-with-server: the HTTPS test server did not start (is openssl installed? scripts/setup-deps.sh)" >&2
    exit 1
fi
export TARVIK_TEST_TLS_SERVER="https://127.0.0.1:$tls_port"
"$@"
