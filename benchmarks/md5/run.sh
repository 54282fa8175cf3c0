#!/usr/bin/env bash
# FileMd5Hex against md5sum on the same 1 GiB file: run.sh <build folder> [file]
# Builds md5_bench in the given build folder, makes the file when it is missing (random bytes), runs
# each tool twice (the first run warms the page cache) and prints the times and the ratio.
set -euo pipefail
build="${1:?usage: run.sh <build folder> [file]}"
file="${2:-$build/md5-bench-1GiB.bin}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
arch=win64
grep -q 'toolchain-win32' "$build/CMakeCache.txt" && arch=win32

cmake --build "$build" --target md5_bench >/dev/null
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne 1073741824 ]; then
    head -c 1073741824 /dev/urandom >"$file"
fi
windows_file="Z:$(printf '%s' "$(readlink -f "$file")" | tr / '\\')"

reference_ms() {
    local start end
    start=$(date +%s%N)
    md5sum "$file" | cut -d' ' -f1 >"$build/md5-bench.reference"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
ours() { "$root/scripts/wine-run.sh" "$arch" "$build/md5_bench.exe" "$windows_file" | tr -d '\r' | grep -E '^[0-9a-f]{32} [0-9]+$'; }

reference_ms >/dev/null
reference=$(reference_ms)
ours >/dev/null
read -r digest ms < <(ours)

expected="$(cat "$build/md5-bench.reference")"
if [ "$digest" != "$expected" ]; then
    echo "digest differs: FileMd5Hex $digest, md5sum $expected" >&2
    exit 1
fi
echo "file:        $file (1 GiB)"
echo "md5sum:      ${reference} ms"
echo "FileMd5Hex:  ${ms} ms (under Wine, $arch)"
awk -v a="$ms" -v b="$reference" 'BEGIN { printf "ratio:       %.2f (FileMd5Hex time / md5sum time)\n", a / b }'
