#!/usr/bin/env bash
# Runs a command with the local test server: run-with-server.sh <folder> <command> [args...]
# Starts the server on a free loopback port, exports TARVIK_TEST_SERVER=http://127.0.0.1:<port>,
# runs the command and stops the server. The command's exit status is passed on.
set -uo pipefail
folder="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
portfile="$(mktemp)"
python3 "$here/test_server.py" "$folder" >"$portfile" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$portfile"' EXIT
port=""
for _ in $(seq 1 100); do
    port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$portfile")"
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "run-with-server: the test server did not start" >&2
    exit 1
fi
export TARVIK_TEST_SERVER="http://127.0.0.1:$port"
"$@"
