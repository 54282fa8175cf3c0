#!/usr/bin/env bash
# The program's SHA-256 (FileDigest::ComputeSha256 through Windows' CNG, here Wine's) against sha256sum
# on the same 1 GiB file: run.sh <build folder> [file]
# Builds sha256_bench in the given build folder, makes the file when it is missing (random bytes), runs
# each tool twice (the first run warms the page cache) and prints wall and CPU times and the ratios.
# On a shared machine the CPU times are the steadier figure. openssl's time is printed beside them:
# it uses the CPU's SHA instructions, as Windows' own CNG does.
set -euo pipefail
build="${1:?usage: run.sh <build folder> [file]}"
file="${2:-$build/sha256-bench-1GiB.bin}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
arch=win64
grep -q 'toolchain-win32' "$build/CMakeCache.txt" && arch=win32

cmake --build "$build" --target sha256_bench >/dev/null
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne 1073741824 ]; then
    head -c 1073741824 /dev/urandom >"$file"
fi
windows_file="Z:$(printf '%s' "$(readlink -f "$file")" | tr / '\\')"
out="$build/sha256-bench"
mkdir -p "$out"

# measure NAME COMMAND...: the command's standard output into $out/NAME, "wall cpu" seconds into
# $out/NAME.time (CPU: user + system of the command and its children).
measure() {
    local name="$1"
    shift
    local TIMEFORMAT='%R %U %S'
    { time "$@" >"$out/$name" 2>/dev/null; } 2>"$out/$name.times"
    awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$out/$name.times" >"$out/$name.time"
}
reference() { sha256sum "$file"; }
ours() { "$root/scripts/wine-run.sh" "$arch" "$build/sha256_bench.exe" "$windows_file"; }
openssl_sha() { openssl dgst -sha256 -r "$file"; }

measure warm reference
measure reference reference
measure ours ours
measure ours ours
measure openssl openssl_sha

expected="$(cut -d' ' -f1 "$out/reference")"
digest="$(tr -d '\r' <"$out/ours" | grep -Eo '^[0-9a-f]{64}' || true)"
if [ "$digest" != "$expected" ]; then
    echo "digest differs: ours '$digest', sha256sum $expected" >&2
    exit 1
fi
read -r ref_wall ref_cpu <"$out/reference.time"
read -r our_wall our_cpu <"$out/ours.time"
read -r ssl_wall ssl_cpu <"$out/openssl.time"
echo "file:           $file (1 GiB)"
echo "sha256sum:      wall ${ref_wall} s, CPU ${ref_cpu} s"
echo "program ($arch, Wine's CNG): wall ${our_wall} s, CPU ${our_cpu} s (Wine's start-up included)"
echo "openssl dgst:   wall ${ssl_wall} s, CPU ${ssl_cpu} s (SHA instructions)"
awk -v a="$ref_wall" -v b="$our_wall" -v c="$ref_cpu" -v d="$our_cpu" 'BEGIN {
    printf "speed ratio:    %.2f by wall time, %.2f by CPU time (sha256sum time / program time; 1 is as fast)\n", a / b, c / d }'
