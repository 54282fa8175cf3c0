#!/bin/bash
# Writes the 7z fixtures of the extraction tests with 7zz into <output-folder>:
#   tree.7z       nested folders, a read-only file, fixed modification times
#   encrypted.7z  content encrypted with a password (names readable)
#   noname.7z     one item without a name (packed from standard input)
#   climbing.7z   a good file, then an item "../escape.txt"
#   rooted.7z     an item with an absolute path
set -euo pipefail
out=$(realpath -m "$1")
work=$out/fixture-work
rm -rf "$work" && mkdir -p "$work/in/nested/deeper" "$out"
cd "$work/in"
printf 'top level\n' >top.txt
printf 'deep file\n' >nested/deeper/file.txt
printf 'read only\n' >readonly.txt
chmod 444 readonly.txt
touch -d '2021-06-15 12:34:56 UTC' nested/deeper/file.txt top.txt readonly.txt
pack() { 7zz a -bd -bso0 -bsp0 "$@"; }
rm -f "$out"/*.7z
pack "$out/tree.7z" top.txt nested readonly.txt
pack -pSecret "$out/encrypted.7z" top.txt
printf 'unnamed content\n' | pack -si "$out/noname.7z"
printf 'escaped\n' >../escape.txt
pack -spf "$out/climbing.7z" top.txt ../escape.txt
pack -spf "$out/rooted.7z" "$work/escape.txt"
